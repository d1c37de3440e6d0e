// Parsing device items ("behaviour=third,split=512+1536") into AtaSettings and
// putting them on a channel, its device and the 8259 pair.
#include "devices/ata_options.h"

#include <charconv>
#include <cstdint>

#include "devices/atapi_cdrom.h"
#include "devices/pic.h"

namespace pcsim {

namespace {

// Each switch turns one bool of AtaBehaviour on through a pointer to member; `effect` is its help
// text.
struct Switch {
    const char* name;
    bool AtaBehaviour::*field;
    const char* effect;
};

// These names are what behaviour= accepts. Applying a switch only ever sets its field to true.
const Switch kSwitches[] = {
    {"zero-limit-silent", &AtaBehaviour::zero_limit_aborts_silently,
     "a byte-count limit of 0 aborts with reason 1 and no interrupt"},
    {"zero-limit-stops", &AtaBehaviour::zero_limit_stops_machine,
     "a byte-count limit of 0 stops the machine"},
    {"absent-slave-mirrors", &AtaBehaviour::absent_slave_mirrors_master,
     "an absent slave reads as its master"},
    {"irq-for-absent", &AtaBehaviour::interrupt_for_absent_device,
     "a command to an empty channel or absent master interrupts"},
    {"status-41h", &AtaBehaviour::error_status_41h, "errors show 41h, ILLEGAL REQUEST error 50h"},
    {"error-50h", &AtaBehaviour::illegal_request_error_50h, "ILLEGAL REQUEST gives error 50h (status 51h)"},
    {"sense-f0h", &AtaBehaviour::sense_valid_bit, "REQUEST SENSE byte 0 is F0h"},
    {"status-index", &AtaBehaviour::status_index_every_tenth_read,
     "Status bit 1 set on every tenth Status read"},
    {"command-during-drq", &AtaBehaviour::command_accepted_during_drq,
     "a command while DRQ is set drops the transfer and runs"},
    {"short-read-at-end", &AtaBehaviour::read_past_end_sends_what_exists,
     "a READ past the last block sends what exists"},
};

// A named bundle: switch names resolved through find_switch, whether the 8259 keeps requests, and
// optional BSY timings that replace all three timing values at once.
struct Profile {
    const char* name;
    std::vector<const char*> switches;
    bool pic_keeps_requests;
    std::optional<AtaTiming> timing;
    const char* effect;
};

// The emulated PCs the model was measured against, each as a whole.
const Profile kProfiles[] = {
    {"pcsim", {}, false, std::nullopt, "this model's own behaviour (nothing changed)"},
    {"other",
     {"zero-limit-silent", "absent-slave-mirrors", "irq-for-absent", "status-41h", "sense-f0h"},
     true, AtaTiming{0, 0, 0},
     "the second emulated PC: those switches, ready at once, requests kept in the 8259"},
    {"third",
     {"zero-limit-stops", "absent-slave-mirrors", "irq-for-absent", "error-50h", "sense-f0h", "status-index",
      "command-during-drq", "short-read-at-end"},
     false, AtaTiming{200, 0, 0}, "the third emulated PC: those switches, busy only before the first block"},
};

// Exact, case-sensitive match; nullptr when no switch has the name.
const Switch* find_switch(std::string_view name) {
    for (const auto& s : kSwitches)
        if (name == s.name) return &s;
    return nullptr;
}

// Decimal, 0x1F or 1Fh.
bool parse_number(std::string_view text, uint64_t& value) {
    // A 0x prefix needs at least one digit after it, and an h suffix at least one before it;
    // otherwise the text is tried as decimal and fails. E.g. "1Fh" becomes "1F" in base 16, which
    // is 31; "0x" alone and "12ab" are rejected.
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
        text.remove_suffix(1);
        base = 16;
    }
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // A value too large for 64 bits fails through ec, and trailing characters fail through the end
    // check.
    return ec == std::errc() && end == text.data() + text.size();
}

template <class T>
std::string number(std::string_view item, std::string_view value, uint64_t max, T& out) {
    uint64_t v = 0;
    if (!parse_number(value, v) || v > max)
        return "'" + std::string(item) + "': expected a number up to " + std::to_string(max);
    out = T(v);
    return {};
}

// Names are split on '+'. Each profile appends its switches, ORs in pic_keeps_requests and, if it
// has timings, overwrites all three, so a later profile or timing item replaces earlier timings.
// Every switch a profile lists exists in kSwitches, so find_switch never returns null there. An
// empty segment, as in "other++third", is reported as an unknown behaviour.
std::string parse_behaviour(std::string_view item, std::string_view list, AtaSettings& settings) {
    while (!list.empty()) {
        size_t plus = list.find('+');
        std::string_view name = list.substr(0, plus);
        list = plus == std::string_view::npos ? std::string_view{} : list.substr(plus + 1);
        const Profile* profile = nullptr;
        for (const auto& p : kProfiles)
            if (name == p.name) profile = &p;
        if (profile) {
            for (const char* s : profile->switches) settings.switches.push_back(find_switch(s)->field);
            settings.pic_keeps_requests = settings.pic_keeps_requests || profile->pic_keeps_requests;
            if (profile->timing) {
                settings.command_instructions = profile->timing->command_instructions;
                settings.packet_request_instructions = profile->timing->packet_request_instructions;
                settings.block_instructions = profile->timing->block_instructions;
            }
        } else if (name == "keep-requests") {
            settings.pic_keeps_requests = true;
        } else if (const Switch* s = find_switch(name)) {
            settings.switches.push_back(s->field);
        } else {
            return "'" + std::string(item) + "': no behaviour called '" + std::string(name) + "'";
        }
    }
    return {};
}

// "512+1536": the DRQ phase sizes, each even-sized data at least 2 bytes.
std::string parse_split(std::string_view item, std::string_view list, AtaSettings& settings) {
    // Clearing first makes the last split item win instead of appending to an earlier one.
    settings.faults.phase_sizes.clear();
    while (!list.empty()) {
        size_t plus = list.find('+');
        uint16_t size = 0;
        // Each size must be 2 to 0xFFFE bytes. "split=" with no sizes skips the loop and ends with
        // the empty-list error.
        if (auto e = number(item, list.substr(0, plus), 0xFFFE, size); !e.empty()) return e;
        if (size < 2) return "'" + std::string(item) + "': a phase carries at least 2 bytes";
        settings.faults.phase_sizes.push_back(size);
        list = plus == std::string_view::npos ? std::string_view{} : list.substr(plus + 1);
    }
    if (settings.faults.phase_sizes.empty()) return "'" + std::string(item) + "': expected sizes like 512+1536";
    return {};
}

// Creates the one pending failure on first use, so fail, error-after and the sense, asc, ascq and
// error items all edit the same object.
AtaFaults::Failure& failure(AtaSettings& settings) {
    if (!settings.faults.fail_next) settings.faults.fail_next = AtaFaults::Failure{};
    return *settings.faults.fail_next;
}

std::string parse_item(std::string_view item, AtaSettings& settings) {
    // The name ends at the first '=' or ':', so "error-after:2" and "error-after=2" parse alike.
    size_t sep = item.find_first_of("=:");
    std::string_view name = item.substr(0, sep);
    std::string_view value = sep == std::string_view::npos ? std::string_view{} : item.substr(sep + 1);
    bool has_value = sep != std::string_view::npos;
    AtaFaults& f = settings.faults;
    auto needs_value = [&]() -> std::string {
        return has_value ? std::string{} : "'" + std::string(item) + "' needs a value";
    };
    auto cdrom_only = [&] { settings.cdrom_only_items.emplace_back(item); };
    // behaviour is handled before device_items is set, so a list with only behaviour items may be
    // applied to a place with no device.
    if (name == "behaviour" || name == "behavior") {
        if (auto e = needs_value(); !e.empty()) return e;
        return parse_behaviour(item, value, settings);
    }
    settings.device_items = true;
    // Numeric items given without a value parse the empty string and fail with the "expected a
    // number" message, so only behaviour and split need needs_value().
    if (name == "command-instructions") return number(item, value, UINT32_MAX, settings.command_instructions.emplace());
    if (name == "packet-instructions")
        return number(item, value, UINT32_MAX, settings.packet_request_instructions.emplace());
    if (name == "block-instructions") return number(item, value, UINT32_MAX, settings.block_instructions.emplace());
    if (name == "busy-ticks") return number(item, value, UINT32_MAX, f.busy_ticks);
    if (name == "drop-irqs") return number(item, value, INT32_MAX, f.drop_irqs);
    if (name == "repeat-irqs") return number(item, value, INT32_MAX, f.repeat_irqs);
    if (name == "spurious-after-packet") {
        // CD-ROM-only items are recorded before their value is parsed, so apply_ata_settings can
        // refuse them for a disk.
        cdrom_only();
        return number(item, value, INT32_MAX, f.spurious_irqs_after_packet);
    }
    if (name == "wrong-byte-count") {
        cdrom_only();
        // wrong-byte-count defaults to one block. blocks=N is accepted only after it, because that
        // item tests for this default.
        if (f.wrong_byte_count_blocks == 0) f.wrong_byte_count_blocks = 1;
        return number(item, value, 0xFFFF, f.wrong_byte_count);
    }
    if (name == "blocks") {
        if (f.wrong_byte_count_blocks == 0) return "'" + std::string(item) + "' belongs to wrong-byte-count";
        return number(item, value, INT32_MAX, f.wrong_byte_count_blocks);
    }
    if (name == "end-without-data") {
        cdrom_only();
        if (!has_value) {
            f.end_without_data = 1;
            return {};
        }
        return number(item, value, INT32_MAX, f.end_without_data);
    }
    // Only the bare word fail is matched here; fail with a value matches no item and is rejected
    // at the end.
    if (name == "fail" && !has_value) {
        settings.failure_given = true;
        failure(settings).after_blocks = 0;
        return {};
    }
    if (name == "error-after") {
        settings.failure_given = true;
        return number(item, value, UINT32_MAX, failure(settings).after_blocks);
    }
    if (name == "sense" || name == "asc" || name == "ascq" || name == "error") {
        // These refine the pending failure and need fail or error-after earlier in the same
        // settings. The sense key has 4 bits, hence the 0x0F limit.
        if (!settings.failure_given) return "'" + std::string(item) + "' belongs to error-after:N or fail";
        auto& fail = failure(settings);
        if (name == "sense") return number(item, value, 0x0F, fail.sense_key);
        if (name == "asc") return number(item, value, 0xFF, fail.asc);
        if (name == "ascq") return number(item, value, 0xFF, fail.ascq);
        return number(item, value, 0xFF, fail.error);
    }
    if (name == "split") {
        cdrom_only();
        if (auto e = needs_value(); !e.empty()) return e;
        return parse_split(item, value, settings);
    }
    if (name == "medium-change") {
        cdrom_only();
        if (!has_value) {
            f.medium_change_at_packet = 1;
            return {};
        }
        if (auto e = number(item, value, INT32_MAX, f.medium_change_at_packet); !e.empty()) return e;
        return f.medium_change_at_packet > 0 ? std::string{} : "'" + std::string(item) + "': packets count from 1";
    }
    if (name == "identify-word0") {
        cdrom_only();
        return number(item, value, 0xFFFF, settings.identify_word0.emplace());
    }
    if (name == "block-length") {
        cdrom_only();
        return number(item, value, UINT32_MAX, settings.reported_block_length.emplace());
    }
    return "'" + std::string(item) + "': not a device item (see --help)";
}

}  // namespace

// Items are comma-separated and parsed in order into the same settings, so paired items such as
// wrong-byte-count=V,blocks=N combine. An empty item, e.g. from a trailing comma, is an error.
// Parsing stops at the first error, with the earlier items already written to `settings`.
std::string parse_ata_settings(std::string_view text, AtaSettings& settings) {
    while (!text.empty()) {
        size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) return "an empty item";
        if (auto e = parse_item(item, settings); !e.empty()) return e;
    }
    return {};
}

// Every refusal comes before any change, so an error leaves the channel, device and PIC untouched.
// Switches and keep-requests only ever turn things on, adding to what is already set.
std::string apply_ata_settings(const AtaSettings& settings, AtaChannel& channel, int unit, PicPair& pic) {
    AtaDevice* device = channel.device(unit);
    std::string place = std::to_string(channel.index()) + ":" + std::to_string(unit);
    if (!device && settings.device_items) return place + ": no device there";
    auto* cdrom = dynamic_cast<AtapiCdrom*>(device);
    if (!cdrom && !settings.cdrom_only_items.empty())
        return place + ": '" + settings.cdrom_only_items.front() + "' is for a CD-ROM";
    // A channel's behaviour may be set for an empty place (how absent devices answer).
    for (auto field : settings.switches) channel.behaviour.*field = true;
    if (settings.pic_keeps_requests) pic.keep_requests_after_line_falls = true;
    if (!device) return {};
    if (settings.command_instructions) device->timing.command_instructions = *settings.command_instructions;
    if (settings.packet_request_instructions)
        device->timing.packet_request_instructions = *settings.packet_request_instructions;
    if (settings.block_instructions) device->timing.block_instructions = *settings.block_instructions;
    // The fault set is copied whole, replacing any faults the device had. Timings change only
    // where an item or profile gave one.
    device->faults = settings.faults;
    if (cdrom && settings.identify_word0) cdrom->identify_word0 = *settings.identify_word0;
    if (cdrom && settings.reported_block_length) cdrom->reported_block_length = *settings.reported_block_length;
    return {};
}

// The profile and switch lines are generated from the tables, so they list exactly what
// parse_behaviour accepts.
std::string ata_settings_help() {
    std::string text =
        "Device items (after the image of --cdrom/--hdd, or in --fault CH:UNIT=ITEMS), comma-separated:\n"
        "  behaviour=NAME[+NAME...]  the channel behaves as a profile or with single switches:\n";
    for (const auto& p : kProfiles) text += "      " + std::string(p.name) + ": " + p.effect + "\n";
    for (const auto& s : kSwitches) text += "      " + std::string(s.name) + ": " + s.effect + "\n";
    text +=
        "      keep-requests: the 8259 keeps a request after the line falls\n"
        "  busy-ticks=N              every command stays BSY for N BIOS ticks\n"
        "  drop-irqs=N               the next N interrupts are lost\n"
        "  repeat-irqs=N             the next N interrupts come twice\n"
        "  spurious-after-packet=N   a spurious interrupt after each of the next N packets\n"
        "  wrong-byte-count=V[,blocks=N]  the next N data phases report V bytes\n"
        "  error-after:N[,sense=K,asc=X,ascq=X,error=X]  the next command fails after N data phases\n"
        "                            (fail = error-after:0; N = all of them: error after the final phase)\n"
        "  end-without-data[=N]      the next N data commands complete without data\n"
        "  split=S1+S2...            data comes in DRQ phases of these sizes in turn\n"
        "  medium-change[=N]         the disc counts as changed at the N-th packet (default 1)\n"
        "  identify-word0=X, block-length=N   what IDENTIFY PACKET and READ CAPACITY report\n"
        "  command-instructions=N, packet-instructions=N, block-instructions=N   BSY times\n"
        "Examples: --cdrom 1:0=disc.iso,behaviour=other,busy-ticks=125\n"
        "          --fault 1:0=error-after:2,sense=3,asc=11h   --fault 0:0=split=600+1448\n";
    return text;
}

}  // namespace pcsim
