// Program entry of the plain self-extractor, which checks no signatures.
#include "frontend/program_entry.h"

int main(int argc, char** argv) { return kx7::run_own_archive(argc, argv, nullptr); }
