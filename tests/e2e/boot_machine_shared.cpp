// The headless boot machine of the boot tests, built into this group too so
// both drive the machine the same way.
#include "../boot/boot_machine.cpp"
