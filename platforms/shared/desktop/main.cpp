// Program entry: hands the whole run to the application module.
#include "application.h"

int main(int argc, char** argv) { return application_main(argc, argv); }
