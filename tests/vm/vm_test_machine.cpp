// korvane_vm_testmachine: the console front end over the real devices, like
// the shipped program, but with every load played by the libretro layer's
// test-only machine (a known picture and a 440 Hz tone). It lets the VM test
// check the picture, the sound and the keys of a playing game without an
// emulated console. Test tooling, never shipped. Component: VM test.
#include "common/test_machine.h"
#include "core/libkorvane.h"

// The front end's entry point, renamed when host/frontend.cpp is built into
// this program.
int frontend_main(int argc, char **argv);

int main(int argc, char **argv)
{
	test_machine_next = {};
	test_machine_next.tone_hz = 440;
	lib_alloc_system = test_machine_alloc;
	return frontend_main(argc, argv);
}
