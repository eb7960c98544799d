# The appliance in a virtual machine: tests/vm/run_vm_test.sh boots the
# shipped static program under qemu and checks it as the supervising host
# would. CTest label "vm"; it needs statically linked programs, so only
# builds without the sanitizers have it. Component: VM test.
if(TARGET korvane AND TARGET korvane_headless AND NOT KORVANE_SANITIZE)
  # Reads the terminal state inside the VM before and after each run.
  add_executable(korvane_vm_probe ${CMAKE_CURRENT_LIST_DIR}/vm_probe.cpp)
  target_link_options(korvane_vm_probe PRIVATE -static)

  # The front end over the real devices playing the test-only machine.
  add_library(korvane_vm_frontend OBJECT ${CMAKE_SOURCE_DIR}/host/frontend.cpp)
  target_compile_definitions(korvane_vm_frontend PRIVATE main=frontend_main)
  target_link_libraries(korvane_vm_frontend PRIVATE korvane_lib)
  add_executable(korvane_vm_testmachine ${CMAKE_CURRENT_LIST_DIR}/vm_test_machine.cpp
                 $<TARGET_OBJECTS:korvane_vm_frontend> ${CMAKE_SOURCE_DIR}/host/device_linux.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/common/test_machine.cpp)
  target_include_directories(korvane_vm_testmachine PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(korvane_vm_testmachine PRIVATE korvane_lib)
  target_link_options(korvane_vm_testmachine PRIVATE -static)

  # The supplied cartridge: a still picture and a PSG tone on the Mega Drive.
  korvane_assemble(TARGET korvane_vm_probe CPU m68k SOURCE ${CMAKE_CURRENT_LIST_DIR}/vm_cartridge.s)

  add_test(NAME vm_appliance
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_vm_test.sh
                   --program $<TARGET_FILE:korvane>
                   --test-machine-program $<TARGET_FILE:korvane_vm_testmachine>
                   --probe $<TARGET_FILE:korvane_vm_probe>
                   --headless $<TARGET_FILE:korvane_headless>
                   --cartridge ${CMAKE_CURRENT_BINARY_DIR}/programs/vm_cartridge.bin
                   --work ${CMAKE_BINARY_DIR}/vm)
  set_tests_properties(vm_appliance PROPERTIES LABELS vm TIMEOUT 900)
endif()
