// The DOS image decodes with the reference loop only (decode_block.cc),
// which serial_decoding.cc asks for: the fast loop's 64-bit bit buffers
// take several instructions a step in this code (a 3 MB archive took 3.4 s
// in DOSBox with it, 3.0 s without, start-up included), and its code would
// take 22 KB of the 64 KB segment. Its entry points stand here, unreached.
#include <cstdlib>

#include "decoder/decode_fast.h"

namespace kx7 {

void reset_fast_tables(FastTables&) { std::abort(); }
void update_fast_tables(const CodeLengths&, FastTables&) { std::abort(); }
Decoded decode_block_fast(BitInput&, FastTables&, OutputWindow&) { std::abort(); }

}  // namespace kx7
