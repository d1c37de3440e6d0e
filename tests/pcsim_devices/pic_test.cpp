// The 8259 pair through its ports: initialisation, masks, IRR/ISR reads,
// priorities, EOI, cascade and spurious acknowledges.
#include "rig.h"

namespace pcsim::test {
namespace {

uint8_t read_isr(PicPair& pic, uint16_t port) {
    pic.out(port, 0x0B, 1);
    return uint8_t(pic.in(port, 1));
}
uint8_t read_irr(PicPair& pic, uint16_t port) {
    pic.out(port, 0x0A, 1);
    return uint8_t(pic.in(port, 1));
}

TEST(Pic, PowerOnStateIsWhatTheBiosLeaves) {
    PicPair pic;
    EXPECT_EQ(pic.in(0xA1, 1), 0x8E);
    EXPECT_EQ(pic.in(0x21, 1), 0xB8);
    EXPECT_EQ(pic.vector_base(PicPair::kMaster), 0x08);
    EXPECT_EQ(pic.vector_base(PicPair::kSlave), 0x70);
    EXPECT_FALSE(pic.pending_vector());
    pic.set_irq(15, true);
    EXPECT_FALSE(pic.pending_vector()) << "IRQ 15 masked";
    pic.set_irq(14, true);
    EXPECT_EQ(pic.pending_vector(), 0x76);
}

TEST(Pic, StandardInitialisationSetsVectorsAndMasks) {
    PicPair pic;
    const std::pair<uint16_t, uint8_t> sequence[] = {
        {0x20, 0x11}, {0x21, 0x20}, {0x21, 0x04}, {0x21, 0x01},
        {0xA0, 0x11}, {0xA1, 0x28}, {0xA1, 0x02}, {0xA1, 0x01},
        {0x21, 0xFA}, {0xA1, 0xFD}};
    for (auto [port, value] : sequence) pic.out(port, value, 1);
    EXPECT_EQ(pic.in(0x21, 1), 0xFA);
    EXPECT_EQ(pic.in(0xA1, 1), 0xFD);
    pic.set_irq(0, true);
    EXPECT_EQ(pic.acknowledge(), 0x20);
    pic.set_irq(9, true);
    pic.out(0x20, 0x20, 1);
    EXPECT_EQ(pic.acknowledge(), 0x29);
}

TEST(Pic, InServiceBlocksEqualAndLowerPriorityUntilEoi) {
    PicPair pic;
    pic.set_mask(PicPair::kMaster, 0x00);
    pic.set_mask(PicPair::kSlave, 0x00);
    pic.set_irq(14, true);
    EXPECT_EQ(pic.acknowledge(), 0x76);
    EXPECT_EQ(read_isr(pic, 0xA0), 0x40);
    EXPECT_EQ(read_isr(pic, 0x20), 0x04);
    EXPECT_EQ(read_irr(pic, 0xA0), 0x00) << "edge request cleared by the acknowledge";
    pic.set_irq(15, true);
    EXPECT_FALSE(pic.pending_vector()) << "IRQ 15 waits behind IRQ 14 in service";
    pic.set_irq(1, true);
    EXPECT_EQ(pic.pending_vector(), 0x09) << "IRQ 1 outranks the cascade in service";
    EXPECT_EQ(pic.acknowledge(), 0x09);
    pic.out(0x20, 0x20, 1);  // ends IRQ 1, the highest in service
    EXPECT_EQ(read_isr(pic, 0x20), 0x04);
    pic.out(0xA0, 0x20, 1);
    EXPECT_FALSE(pic.pending_vector()) << "master IR2 still in service";
    pic.out(0x20, 0x20, 1);
    EXPECT_EQ(pic.pending_vector(), 0x77);
}

TEST(Pic, SpecificEoiClearsTheNamedInput) {
    PicPair pic;
    pic.set_mask(PicPair::kMaster, 0x00);
    pic.set_irq(3, true);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    pic.out(0x20, 0x60 | 5, 1);  // wrong input: nothing changes
    EXPECT_EQ(read_isr(pic, 0x20), 0x08);
    pic.out(0x20, 0x60 | 3, 1);
    EXPECT_EQ(read_isr(pic, 0x20), 0x00);
}

TEST(Pic, HeldLineDoesNotRequestAgainWithoutANewEdge) {
    PicPair pic;
    pic.set_irq(14, true);
    EXPECT_EQ(pic.acknowledge(), 0x76);
    pic.out(0xA0, 0x20, 1);
    pic.out(0x20, 0x20, 1);
    EXPECT_FALSE(pic.pending_vector());
    pic.set_irq(14, false);
    pic.set_irq(14, true);
    EXPECT_EQ(pic.pending_vector(), 0x76);
}

TEST(Pic, MaskedRequestStaysLatchedAndIsDeliveredOnceOnUnmask) {
    PicPair pic;
    pic.set_irq(15, true);
    EXPECT_EQ(read_irr(pic, 0xA0), 0x80);
    EXPECT_FALSE(pic.pending_vector());
    pic.out(0xA1, 0x0E, 1);
    EXPECT_EQ(pic.acknowledge(), 0x77);
    pic.out(0x20, 0x20, 1);
    pic.out(0xA0, 0x20, 1);
    EXPECT_FALSE(pic.pending_vector());
}

struct SpuriousCase {
    const char* name;
    int line;
    uint8_t vector;
    uint8_t master_isr;
    uint8_t slave_isr;
};

void PrintTo(const SpuriousCase& c, std::ostream* os) { *os << c.name; }

class PicSpurious : public ::testing::TestWithParam<SpuriousCase> {};

TEST_P(PicSpurious, VanishedRequestGivesIr7WithoutInService) {
    const SpuriousCase& c = GetParam();
    PicPair pic;
    pic.set_mask(PicPair::kMaster, 0x00);
    pic.set_mask(PicPair::kSlave, 0x00);
    pic.set_irq(c.line, true);
    pic.set_irq(c.line, false);
    EXPECT_EQ(pic.pending_vector(), c.vector);
    EXPECT_EQ(pic.acknowledge(), c.vector);
    EXPECT_EQ(read_isr(pic, 0x20), c.master_isr);
    EXPECT_EQ(read_isr(pic, 0xA0), c.slave_isr);
    pic.out(0x20, 0x20, 1);
    EXPECT_FALSE(pic.pending_vector()) << "one spurious acknowledge only";
}

INSTANTIATE_TEST_SUITE_P(Cases, PicSpurious,
                         ::testing::Values(SpuriousCase{"master", 5, 0x0F, 0x00, 0x00},
                                           SpuriousCase{"slave", 15, 0x77, 0x04, 0x00},
                                           SpuriousCase{"slaveOtherLine", 11, 0x77, 0x04, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Pic, MaskedPulseIsNotSpurious) {
    PicPair pic;
    pic.set_irq(15, true);
    pic.set_irq(15, false);
    EXPECT_FALSE(pic.pending_vector());
    pic.out(0xA1, 0x0E, 1);
    EXPECT_FALSE(pic.pending_vector()) << "the request went away while masked";
}

TEST(Pic, SpuriousCanBeSwitchedOff) {
    PicPair pic;
    pic.spurious_on_vanished_request = false;
    pic.set_irq(14, true);
    pic.set_irq(14, false);
    EXPECT_FALSE(pic.pending_vector());
}

TEST(Pic, RequestsCanBeKeptAfterTheLineFalls) {
    PicPair pic;
    pic.keep_requests_after_line_falls = true;
    pic.set_irq(15, true);
    pic.set_irq(15, false);
    pic.out(0xA1, 0x0E, 1);
    EXPECT_EQ(pic.acknowledge(), 0x77);
    EXPECT_EQ(read_isr(pic, 0xA0), 0x80) << "a real request, not a spurious one";
    pic.out(0x20, 0x20, 1);
    pic.out(0xA0, 0x20, 1);
    EXPECT_FALSE(pic.pending_vector());
}

TEST(Pic, AutomaticEoiAndPollMode) {
    PicPair pic;
    for (auto [port, value] : {std::pair<uint16_t, uint8_t>{0x20, 0x11}, {0x21, 0x08}, {0x21, 0x04},
                               {0x21, 0x03}})
        pic.out(port, value, 1);
    pic.set_irq(4, true);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
    EXPECT_EQ(read_isr(pic, 0x20), 0x00) << "automatic EOI";
    pic.set_irq(4, false);
    pic.set_irq(6, true);
    pic.out(0x20, 0x0C, 1);  // poll
    EXPECT_EQ(pic.in(0x20, 1), 0x86);
    EXPECT_FALSE(pic.pending_vector());
}

TEST(Pic, RotationOnEoiMovesLowestPriority) {
    PicPair pic;
    pic.set_mask(PicPair::kMaster, 0x00);
    pic.set_irq(0, true);
    EXPECT_EQ(pic.acknowledge(), 0x08);
    pic.out(0x20, 0xA0, 1);  // rotate on non-specific EOI: IRQ 0 becomes lowest
    pic.set_irq(0, false);
    pic.set_irq(0, true);
    pic.set_irq(1, true);
    EXPECT_EQ(pic.acknowledge(), 0x09);
}

TEST(Pic, CountsAndTraces) {
    PicPair pic;
    int lines = 0;
    pic.trace = [&](const std::string& line) {
        EXPECT_EQ(line.rfind("pic: ", 0), 0u);
        lines++;
    };
    pic.out(0xA1, 0x0E, 1);
    pic.in(0xA1, 1);
    pic.in(0xA1, 1);
    EXPECT_EQ(pic.port_counts().at(0xA1).writes, 1u);
    EXPECT_EQ(pic.port_counts().at(0xA1).reads, 2u);
    EXPECT_EQ(pic.port_counts().at(0x20).reads, 0u);
    EXPECT_GT(lines, 0);
}

}  // namespace
}  // namespace pcsim::test
