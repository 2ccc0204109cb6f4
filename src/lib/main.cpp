#include "lib/startup.hpp"

int main(int argc, char** argv) { return ledgerlark::app::run(argc, argv); }
