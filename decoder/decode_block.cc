/*
 * Repeats step_symbol on local copies of the reader and window state until a result other than
 * go_on.
 */
#include "decoder/decode_block.h"

#include "decoder/decode_step.h"

namespace kx7 {

Decoded decode_block(BitInput& in, const DecodeTable& main_table,
                     const DecodeTable& match_length_table, OutputWindow& window) {
  using namespace decode_detail;
  LocalReader r = LocalReader::load(in);
  LocalWindow w{window.bytes, window.write_pos, window.boundary};
  const DecodeTableView tables{main_table, match_length_table};
  for (;;) {
    const Decoded result = step_symbol(in, r, tables, window, w);
    // Nothing here stores r or w back, so step_symbol must do so before returning a final result.
    if (result != Decoded::go_on) return result;
  }
}

}  // namespace kx7
