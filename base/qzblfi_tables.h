#pragma once
#include <cstdint>

// 18 P entries and 4 S-boxes of 256 entries.
constexpr int qzblfi_table_words = 18 + 4 * 256;

// The words of pi's fraction that Blowfish starts from: P-array first, then
// S-box 0 to 3. Built once on first use; safe from any thread.
const uint32_t* qzblfi_pi_words();
