// Device items as text ("behaviour=other,busy-ticks=125"): each gives the
// same course at the ports as the same knobs set from C++, and changes that
// course; wrong items are refused with a message naming them.
#include <functional>
#include <sstream>

#include "devices/ata_options.h"
#include "rig.h"

namespace pcsim::test {
namespace {

using namespace ata;

// A 16-block disc at 1:0 (no slave), on a rig of its own.
struct Bench {
    // Members initialise before the constructor body, so the image file exists when the disc is
    // attached.
    ImageFixture iso{16};
    Rig rig;
    Bench() {
        rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
        rig.select(0);
    }
};

// Waits out BSY, letting instructions and ticks pass, and notes the polls.
uint8_t wait(Rig& rig, std::ostream& t) {
    // Each poll advances 50 instructions, and every hundredth poll also one tick, so both
    // instruction-timed and tick-timed busy spells can end. It gives up after 20000 polls with BSY
    // still set. The poll count goes into the record, so timing settings change the course.
    int polls = 0;
    uint8_t s = rig.alt_status();
    while ((s & kBsy) && polls < 20000) {
        rig.clock.advance(50);
        if (polls % 100 == 99) rig.clock.advance_ticks(1);
        polls++;
        s = rig.alt_status();
    }
    t << " polls " << polls;
    return s;
}

// One packet command driven as a careful driver would, with everything seen
// written to `t`: statuses, reasons, byte counts, a digest of the data,
// interrupts, the error register and any machine stop.
void packet(Rig& rig, std::ostream& t, const char* name, const std::array<uint8_t, 12>& p, uint16_t limit) {
    t << "\n" << name << ":" << std::hex;
    int before = rig.rises();
    // Features 0 plus the limit split across LBA Mid and High set up the byte-count limit for
    // PACKET.
    rig.out(reg::kFeatures, 0);
    rig.out(reg::kLbaMid, uint8_t(limit));
    rig.out(reg::kLbaHigh, uint8_t(limit >> 8));
    rig.out(reg::kCommand, kPacket);
    uint8_t s = wait(rig, t);
    t << " packet " << int(s) << "/" << int(rig.in(reg::kCount));
    // The 12 packet bytes go out as six little-endian words, but only if the device asks with DRQ;
    // otherwise the phases below record what it shows instead.
    if (s & kDrq)
        for (int i = 0; i < 12; i += 2) rig.out_word(uint16_t(p[i] | p[i + 1] << 8));
    // At most 40 phases are read. Each records rises since the command, status with bit 1 masked
    // out and the reason in Count. A status without DRQ or with BSY ends the command.
    for (int phase = 0; phase < 40; ++phase) {
        wait(rig, t);
        uint8_t status = rig.status();
        t << " [irqs " << rig.rises() - before << " status " << int(status & ~0x02) << " reason "
          << int(rig.in(reg::kCount));
        if (!(status & kDrq) || (status & kBsy)) {
            t << "]";
            break;
        }
        // A zero byte count still reads 2 bytes. The digest folds each byte in with a factor of
        // 31.
        uint16_t size = rig.byte_count();
        unsigned digest = 0;
        for (uint8_t b : rig.read_bytes(size ? size : 2)) digest = digest * 31 + b;
        t << " size " << size << " digest " << digest << "]";
    }
    // stop_request notes whether the channel asked to halt the machine.
    t << " error " << int(rig.in(reg::kError)) << " stop " << bool(rig.channel.stop_request());
}

// Runs one fixed series and returns its record, so two rigs can be compared as text. The series is
// 12 status reads, IDENTIFY PACKET word 0 and a plain command, then capacity, a two-block read,
// two blocks from block 15 of 16, sense, an unknown opcode, a 2048-byte block under a 1000-byte
// limit, a zero limit, and the absent slave.
std::string probe(Rig& rig) {
    std::ostringstream t;
    t << std::hex << "status reads:";
    for (int i = 0; i < 12; ++i) t << " " << int(rig.alt_status());
    rig.out(reg::kCommand, kIdentifyPacket);
    wait(rig, t);
    auto id = rig.read_bytes(512);
    t << " identify " << int(id[0] | id[1] << 8) << " then " << int(rig.status());
    packet(rig, t, "test unit ready", simple_packet(atapi::kTestUnitReady), 0);
    packet(rig, t, "capacity", simple_packet(atapi::kReadCapacity), 8);
    packet(rig, t, "read 2", read12(3, 2), 2048);
    packet(rig, t, "read past end", read12(15, 2), 2048);
    packet(rig, t, "sense", simple_packet(atapi::kRequestSense, 18), 2048);
    packet(rig, t, "unknown", simple_packet(0xFF), 2048);
    packet(rig, t, "read 1 by 1000", read12(0, 1), 1000);
    packet(rig, t, "zero limit", read12(0, 1), 0);
    rig.select(1);
    t << "\nabsent slave: device " << int(rig.in(reg::kDevice)) << " status " << int(rig.status() & ~0x02);
    rig.select(0);
    return t.str();
}

// name labels the case, text is the item string to parse, and set puts the same knobs in place
// from C++.
struct TextCase {
    const char* name;
    const char* text;
    std::function<void(AtaChannel&, PicPair&)> set;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
class DeviceText : public ::testing::TestWithParam<TextCase> {};

// Three identical benches: the parsed text goes to one, the C++ setter to another, and the third
// stays plain. The text course must match the C++ course and differ from the plain one. The PIC
// flag is compared directly, since the probe need not show it.
TEST_P(DeviceText, GivesTheCourseOfTheSameKnobsSetFromCpp) {
    Bench from_text, from_cpp, plain;
    AtaSettings settings;
    ASSERT_EQ(parse_ata_settings(GetParam().text, settings), "");
    ASSERT_EQ(apply_ata_settings(settings, from_text.rig.channel, 0, from_text.rig.pic), "");
    GetParam().set(from_cpp.rig.channel, from_cpp.rig.pic);
    std::string text_course = probe(from_text.rig);
    EXPECT_EQ(text_course, probe(from_cpp.rig));
    EXPECT_NE(text_course, probe(plain.rig)) << "the items change what the ports show";
    EXPECT_EQ(from_text.rig.pic.keep_requests_after_line_falls, from_cpp.rig.pic.keep_requests_after_line_falls);
}

// Faults of the master, the position the benches use.
AtaFaults& faults(AtaChannel& c) { return c.device(0)->faults; }

// Items are comma-separated, and "repeat-irqs:1" shows ":" is accepted as well as "=". Hex takes
// an h suffix or a 0x prefix, and "+" joins behaviour switches and split sizes. "error-after:2"
// sets the last Failure field to 2, while sense and asc fill the second and third.
const TextCase kTextCases[] = {
    {"otherEmulatedPc", "behaviour=other",
     [](AtaChannel& c, PicPair& pic) {
         // The "other" profile sets five channel switches, zero busy times and the PIC flag that
         // keeps requests after the line falls.
         auto& b = c.behaviour;
         b.zero_limit_aborts_silently = b.absent_slave_mirrors_master = b.interrupt_for_absent_device = true;
         b.error_status_41h = b.sense_valid_bit = true;
         c.device(0)->timing = AtaTiming{0, 0, 0};
         pic.keep_requests_after_line_falls = true;
     }},
    {"thirdEmulatedPc", "behaviour=third",
     [](AtaChannel& c, PicPair&) {
         // The "third" profile sets eight channel switches and a 200-instruction command time, and
         // leaves the PIC as it is.
         auto& b = c.behaviour;
         b.zero_limit_stops_machine = b.absent_slave_mirrors_master = b.interrupt_for_absent_device = true;
         b.illegal_request_error_50h = b.sense_valid_bit = b.status_index_every_tenth_read = true;
         b.command_accepted_during_drq = b.read_past_end_sends_what_exists = true;
         c.device(0)->timing = AtaTiming{200, 0, 0};
     }},
    {"singleSwitches", "behaviour=pcsim+status-index+short-read-at-end",
     [](AtaChannel& c, PicPair&) {
         // "pcsim" plus two named switches sets only those two.
         c.behaviour.status_index_every_tenth_read = c.behaviour.read_past_end_sends_what_exists = true;
     }},
    {"busyTicks", "busy-ticks=3", [](AtaChannel& c, PicPair&) { faults(c).busy_ticks = 3; }},
    {"lostAndRepeatedInterrupts", "drop-irqs=2,repeat-irqs:1",
     [](AtaChannel& c, PicPair&) {
         faults(c).drop_irqs = 2;
         faults(c).repeat_irqs = 1;
     }},
    {"spuriousAfterPacket", "spurious-after-packet=2",
     [](AtaChannel& c, PicPair&) { faults(c).spurious_irqs_after_packet = 2; }},
    {"wrongByteCount", "wrong-byte-count=400h,blocks=2",
     [](AtaChannel& c, PicPair&) {
         faults(c).wrong_byte_count = 0x400;
         faults(c).wrong_byte_count_blocks = 2;
     }},
    {"errorAfterTwoPhases", "error-after:2,sense=3,asc=11h",
     [](AtaChannel& c, PicPair&) { faults(c).fail_next = AtaFaults::Failure{0, 3, 0x11, 0, 2}; }},
    {"failWithErrorValue", "fail,sense=5,asc=0x24,error=24h",
     [](AtaChannel& c, PicPair&) { faults(c).fail_next = AtaFaults::Failure{0x24, 5, 0x24, 0, 0}; }},
    {"endWithoutData", "end-without-data", [](AtaChannel& c, PicPair&) { faults(c).end_without_data = 1; }},
    {"phasesOfDifferentSizes", "split=512+1536",
     [](AtaChannel& c, PicPair&) { faults(c).phase_sizes = {512, 1536}; }},
    {"mediumChangeAtTheThirdPacket", "medium-change=3",
     [](AtaChannel& c, PicPair&) { faults(c).medium_change_at_packet = 3; }},
    {"identifyAndBlockLength", "identify-word0=8180h,block-length=512",
     [](AtaChannel& c, PicPair&) {
         // These two items are CD-ROM fields, so device_as reaches them.
         auto* cd = c.device_as<AtapiCdrom>(0);
         cd->identify_word0 = 0x8180;
         cd->reported_block_length = 512;
     }},
    {"busyTimes", "command-instructions=5000,packet-instructions=700,block-instructions=3000",
     [](AtaChannel& c, PicPair&) { c.device(0)->timing = AtaTiming{5000, 700, 3000}; }},
};
INSTANTIATE_TEST_SUITE_P(Items, DeviceText, ::testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two parses into master add up, and each device's faults stay its own. Behaviour switches land on
// the shared channel, which ends with exactly the union of status-index and command-during-drq.
// busy-ticks applies to device 0 only.
TEST(DeviceText, SettingsOfOnePlaceAddUpAndTheChannelTakesTheUnion) {
    ImageFixture iso(16);
    Rig rig;
    rig.channel.attach(0, std::make_unique<AtapiCdrom>(iso.path()));
    rig.channel.attach(1, std::make_unique<AtapiCdrom>(iso.path()));
    AtaSettings master, slave;
    ASSERT_EQ(parse_ata_settings("behaviour=status-index,busy-ticks=4", master), "");
    ASSERT_EQ(parse_ata_settings("drop-irqs=1", master), "");
    ASSERT_EQ(parse_ata_settings("behaviour=command-during-drq", slave), "");
    ASSERT_EQ(apply_ata_settings(master, rig.channel, 0, rig.pic), "");
    ASSERT_EQ(apply_ata_settings(slave, rig.channel, 1, rig.pic), "");
    EXPECT_TRUE(rig.channel.behaviour.status_index_every_tenth_read);
    EXPECT_TRUE(rig.channel.behaviour.command_accepted_during_drq);
    EXPECT_FALSE(rig.channel.behaviour.error_status_41h);
    EXPECT_EQ(rig.channel.device(0)->faults.busy_ticks, 4u);
    EXPECT_EQ(rig.channel.device(0)->faults.drop_irqs, 1);
    EXPECT_EQ(rig.channel.device(1)->faults.busy_ticks, 0u) << "faults stay with their device";
}

// A refused item, plus text that the error must contain.
struct BadText {
    const char* name;
    const char* text;
    const char* message;
};
void PrintTo(const BadText& c, std::ostream* os) { *os << c.name; }
class RefusedText : public ::testing::TestWithParam<BadText> {};

// parse_ata_settings returns its error as text, and the empty string that the ASSERT_EQ calls
// elsewhere expect means success.
TEST_P(RefusedText, NamesTheItem) {
    AtaSettings settings;
    std::string error = parse_ata_settings(GetParam().text, settings);
    EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

// asc=100h exceeds a byte. sense and blocks are refused without their owning item, and an empty
// item between two commas is refused too.
const BadText kBadTexts[] = {
    {"unknownProfile", "behaviour=fourth", "no behaviour called 'fourth'"},
    {"behaviourWithoutName", "behaviour", "'behaviour' needs a value"},
    {"notANumber", "busy-ticks=soon", "'busy-ticks=soon': expected a number"},
    {"numberTooLarge", "asc=100h", "'asc=100h'"},
    {"senseWithoutFailure", "sense=3", "'sense=3' belongs to error-after:N or fail"},
    {"blocksWithoutByteCount", "blocks=2", "'blocks=2' belongs to wrong-byte-count"},
    {"phaseTooSmall", "split=512+1", "'split=512+1': a phase carries at least 2 bytes"},
    {"packetZero", "medium-change=0", "packets count from 1"},
    {"unknownItem", "eject-now", "'eject-now': not a device item"},
    {"emptyItem", "busy-ticks=1,,drop-irqs=1", "an empty item"},
    {"countWithoutValue", "drop-irqs", "'drop-irqs': expected a number"},
};
INSTANTIATE_TEST_SUITE_P(Items, RefusedText, ::testing::ValuesIn(kBadTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// Parsing accepts items for any place; apply checks the place and prefixes errors with
// channel:device. On a disk at 0:0 a CD-ROM item is refused, and a device item at the empty 0:1 is
// refused. A channel switch aimed at 0:1 still applies, because it belongs to the channel.
TEST(DeviceText, PlacesAreCheckedWhenApplied) {
    ImageFixture disk(64, 512);
    Rig rig(0);
    rig.channel.attach(0, std::make_unique<AtaDisk>(disk.path()));
    AtaSettings cd_item, device_item, channel_item;
    ASSERT_EQ(parse_ata_settings("split=512", cd_item), "");
    ASSERT_EQ(parse_ata_settings("busy-ticks=1", device_item), "");
    ASSERT_EQ(parse_ata_settings("behaviour=irq-for-absent", channel_item), "");
    EXPECT_EQ(apply_ata_settings(cd_item, rig.channel, 0, rig.pic), "0:0: 'split=512' is for a CD-ROM");
    EXPECT_EQ(apply_ata_settings(device_item, rig.channel, 1, rig.pic), "0:1: no device there");
    EXPECT_EQ(apply_ata_settings(channel_item, rig.channel, 1, rig.pic), "") << "a channel setting needs no device";
    EXPECT_TRUE(rig.channel.behaviour.interrupt_for_absent_device);
}

// The help text must mention each item and profile name and two example command-line options.
TEST(DeviceText, HelpNamesEveryItemWithAnExample) {
    std::string help = ata_settings_help();
    for (const char* item : {"behaviour=", "other", "third", "status-index", "command-during-drq", "short-read-at-end",
                             "zero-limit-stops", "busy-ticks=", "drop-irqs=", "repeat-irqs=", "spurious-after-packet=",
                             "wrong-byte-count=", "error-after:", "end-without-data", "split=", "medium-change",
                             "identify-word0=", "block-length=", "command-instructions=", "--cdrom 1:0=disc.iso",
                             "--fault 1:0=error-after:2,sense=3"})
        EXPECT_NE(help.find(item), std::string::npos) << item;
}

}  // namespace
}  // namespace pcsim::test
