# The appliance in a virtual machine: tests/vm/run_vm_test.sh boots the
# shipped static program under qemu and checks it as the supervising host
# would. CTest label "vm"; it needs the statically linked program, so only
# builds without the sanitizers have it. Component: VM test.
if(TARGET korvane AND NOT KORVANE_SANITIZE)
  # Reads the terminal state inside the VM before and after each run.
  add_executable(korvane_vm_probe ${CMAKE_CURRENT_LIST_DIR}/vm_probe.cpp)
  target_link_options(korvane_vm_probe PRIVATE -static)
  set(vm_args --program $<TARGET_FILE:korvane> --probe $<TARGET_FILE:korvane_vm_probe>
              --work ${CMAKE_BINARY_DIR}/vm)
  if(TARGET korvane_headless)
    list(APPEND vm_args --headless $<TARGET_FILE:korvane_headless>)
  endif()
  add_test(NAME vm_appliance COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_vm_test.sh ${vm_args})
  set_tests_properties(vm_appliance PROPERTIES LABELS vm TIMEOUT 900)
endif()
