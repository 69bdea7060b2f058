// Controlling terminals by name: the device number a process's stat file gives (its
// `tty_nr` field) turned into the name the process listers show, and a terminal named on
// the command line turned into the same form, so that the two compare as texts.
//
// Names: "pts/N" for the pseudo-terminal slaves (majors 136 to 143, N = (major - 136) x 256
// + minor), "ttyN" for the virtual consoles (major 4, minor below 64), "ttySN" for the
// serial ports (major 4, minor 64 and up, N = minor - 64), and "MAJOR:MINOR" in decimal
// for any other device.
//
// Pure functions; any number may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantrel {

// The name of the terminal device `tty_nr`, or nothing for 0 (no controlling terminal).
// The kernel writes the field as a signed 32-bit decimal number; the caller passes its 32
// bits unchanged: major = (n >> 8) & 0xfff, minor = (n & 0xff) | ((n >> 12) & 0xfff00).
std::optional<std::string> TerminalName(uint32_t tty_nr);

// The number N of the pseudo-terminal pts/N that `tty_nr` is; nothing for any other device.
// Its devpts instance is not in the number: each instance numbers its terminals from 0.
std::optional<uint32_t> PseudoTerminalIndex(uint32_t tty_nr);

// A terminal as given on the command line, in the form TerminalName writes: "pts/3",
// "tty2", "ttyS0", any of them after "/dev/", or "MAJOR:MINOR" ("136:3" is "pts/3").
// Numbers are decimal digits without a sign; leading zeros are read away ("tty02" is
// "tty2"). A name no device number can have (tty64, a major above 4095, a minor above
// 1048575, 0:0) fails, with a text that says which forms are expected.
Result<std::string> ParseTerminal(std::string_view text);

}  // namespace vantrel
