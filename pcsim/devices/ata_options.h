// Device behaviours, timings and faults of one ATA place written as text, so
// that a person at the command line reaches every knob a test reaches from
// C++: "behaviour=other,busy-ticks=125" or "error-after:2,sense=3".
//
// A text is a list of items separated by commas; an item is NAME,
// NAME=VALUE or NAME:VALUE (the two separators mean the same). Numbers are
// decimal, or hexadecimal with a 0x prefix or an h suffix (85C0h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/ata.h"

namespace pcsim {

class PicPair;

// What the items of one place ask for. Several texts for the same place
// add up in one AtaSettings (later items win).
struct AtaSettings {
    // Behaviour switches to turn on for the place's channel: the channel
    // takes the union over its devices.
    std::vector<bool AtaBehaviour::*> switches;
    // The 8259 keeps requests latched after the line falls.
    bool pic_keeps_requests = false;
    std::optional<uint64_t> command_instructions, packet_request_instructions, block_instructions;
    AtaFaults faults;
    // Items that only a CD-ROM understands (checked when applied).
    std::optional<uint16_t> identify_word0;
    std::optional<uint32_t> reported_block_length;
    std::vector<std::string> cdrom_only_items;
    // Whether error-after (or fail) was given: the failure parameters need it.
    bool failure_given = false;
    // Whether any item other than behaviour was given (those need a device).
    bool device_items = false;
};

// Adds the items of `text` to `settings`. Returns an error message naming
// the item, or an empty string.
std::string parse_ata_settings(std::string_view text, AtaSettings& settings);

// Applies `settings` to the device at `unit` of `channel` (faults, timing,
// CD-ROM settings), to the channel (behaviour switches) and to `pic`.
// Returns an error message (no device there, a CD-ROM item for a disk), or
// an empty string.
std::string apply_ata_settings(const AtaSettings& settings, AtaChannel& channel, int unit, PicPair& pic);

// One line per item with what it does, for a help text.
std::string ata_settings_help();

}  // namespace pcsim
