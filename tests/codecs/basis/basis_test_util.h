#pragma once
// Helpers shared by the .basis tests: the reference vectors and PSNR.
#include <cstdint>
#include <string>
#include <vector>

namespace qzbasistest {

std::string VectorDir();                                       // <vectors>/basis
std::vector<uint8_t> LoadVector(const std::string& relative);  // empty when missing
// Names of the reference .basis files (without folder).
std::vector<std::string> ReferenceFiles();
// PSNR over the channels [first, first + count) of two RGBA images.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int first, int count);

}  // namespace qzbasistest
