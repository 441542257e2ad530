// The self-extractor's entry, shared by both images: the archive is the
// program's own file.
#pragma once

#include "frontend/signature_check.h"

namespace kx7 {

// The whole program; `signatures` is nullptr in the plain image.
int run_own_archive(int argc, char** argv, SignatureCheck* signatures);

}  // namespace kx7
