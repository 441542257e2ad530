// Program entry of the signed self-extractor: the plain one's flow with the
// signature check of signature/archive_check.h.
#include "frontend/program_entry.h"
#include "signature/archive_check.h"

int main(int argc, char** argv) {
  kx7::SignedArchiveCheck signatures;
  return kx7::run_own_archive(argc, argv, &signatures);
}
