#pragma once
// The panel's memory in a file, so that sessions chain: flash (with the
// Starter area), both settings memories, the ST flash and option bytes, and
// the identity (chip, type, Starter version).
//
// Layout: "PSIMST01", then records of a 4-letter tag, a 32-bit length (low
// byte first) and the bytes: IDNT (chip, type, Starter version), FLSH
// (512 KiB), SET1, SET2 (64 KiB each), SWHL (1 when the Starter area holds a
// whole Starter, 0 after a switch cut short; absent: whole), STFL (ST flash),
// STOB (protection and 14 option bytes). Unknown tags are skipped.
#include <string>

namespace panelsim {

class Panel;

bool SaveState(const Panel& panel, const std::string& path, std::string& error);
// Replaces the panel's memory with the file's. On a damaged file nothing is
// changed and `error` says why.
bool LoadState(Panel& panel, const std::string& path, std::string& error);

}  // namespace panelsim
