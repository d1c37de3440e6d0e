// The pictures of rfstool map. The SVG parses as XML, names every entry with
// its path, size and blocks, stays inside the volume and marks blocks that two
// entries claim; the PNG has its legend and draws no cell past the volume.
#include "helpers.h"

#include <expat.h>
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using rfstest::pattern;
using rfstest::read_host_file;
using rfstest::run_rfstool;
using rfstest::write_host_file;

namespace {

// An element of the parsed document: its attributes, its own text and its
// children.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::unique_ptr<Element>> children;

    std::string attribute(const std::string& key) const
    {
        auto it = attributes.find(key);
        return it == attributes.end() ? "" : it->second;
    }
    bool has_class(const std::string& word) const
    {
        std::string classes = " " + attribute("class") + " ";
        return classes.find(" " + word + " ") != std::string::npos;
    }
    const Element* child(const std::string& tag) const
    {
        for (const auto& c : children)
            if (c->name == tag)
                return c.get();
        return nullptr;
    }
    // Every element below this one with that tag, in document order.
    void collect(const std::string& tag, std::vector<const Element*>& out) const
    {
        for (const auto& c : children) {
            if (c->name == tag)
                out.push_back(c.get());
            c->collect(tag, out);
        }
    }
    // All text below this one.
    std::string all_text() const
    {
        std::string s = text;
        for (const auto& c : children)
            s += c->all_text();
        return s;
    }
};

struct Parsed {
    std::unique_ptr<Element> root;
    std::string error;
};

Parsed parse_xml(const std::string& document)
{
    struct State {
        std::unique_ptr<Element> root;
        std::vector<Element*> open;
    } state;
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char** attributes) {
            auto& s = *static_cast<State*>(data);
            auto element = std::make_unique<Element>();
            element->name = name;
            for (size_t i = 0; attributes[i]; i += 2)
                element->attributes[attributes[i]] = attributes[i + 1];
            Element* raw = element.get();
            if (s.open.empty())
                s.root = std::move(element);
            else
                s.open.back()->children.push_back(std::move(element));
            s.open.push_back(raw);
        },
        [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* text, int length) {
        auto& s = *static_cast<State*>(data);
        if (!s.open.empty())
            s.open.back()->text.append(text, size_t(length));
    });
    Parsed result;
    if (XML_Parse(parser, document.data(), int(document.size()), 1) == XML_STATUS_ERROR)
        result.error = std::string(XML_ErrorString(XML_GetErrorCode(parser))) + " at line " +
                       std::to_string(XML_GetCurrentLineNumber(parser));
    else
        result.root = std::move(state.root);
    XML_ParserFree(parser);
    return result;
}

class MapSvg : public testing::Test {
protected:
    // DOCS, DOCS\README.TXT (1100 bytes: entry 2, data 3 to 5), BIG.DAT
    // (9000 bytes: entry 6, data 7 to 24), DOCS\SUB, DOCS\SUB\NOTE.TXT and
    // A&B.TXT, in that order on a volume of 128 blocks of 512 bytes.
    void SetUp() override
    {
        image = dir.path("vol.img");
        ASSERT_EQ(run_rfstool({"format", image, "--size", "64K"}).status, 0);
        put_file(1100, "DOCS/README.TXT", true);
        put_file(9000, "BIG.DAT");
        put_file(300, "DOCS/SUB/NOTE.TXT", true);
        put_file(20, "A&B.TXT");
    }
    void put_file(size_t size, const std::string& path, bool make_parent = false)
    {
        if (make_parent) {
            ASSERT_EQ(run_rfstool({"mkdir", image, path.substr(0, path.rfind('/'))}).status, 0);
        }
        std::string host = dir.path("host");
        write_host_file(host, pattern(size, uint32_t(size)));
        ASSERT_EQ(run_rfstool({"put", image, host, path}).status, 0);
    }
    // The SVG map of the image, parsed; `status` is rfstool's exit status.
    std::unique_ptr<Element> map(int status)
    {
        std::string svg = dir.path("map.svg");
        auto r = run_rfstool({"map", image, "--svg", svg});
        EXPECT_EQ(r.status, status) << r.err;
        auto bytes = read_host_file(svg);
        Parsed parsed = parse_xml(std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(parsed.error, "");
        return std::move(parsed.root);
    }
    // Title text of every entry group, by the path it starts with.
    static std::map<std::string, const Element*> entries(const Element& svg)
    {
        std::vector<const Element*> groups;
        svg.collect("g", groups);
        std::map<std::string, const Element*> by_path;
        for (const Element* g : groups) {
            const Element* title = g->child("title");
            if (g->has_class("entry") && title)
                by_path[title->text.substr(0, title->text.find(':'))] = g;
        }
        return by_path;
    }
    rfstest::TempDir dir;
    std::string image;
};

TEST_F(MapSvg, NamesEveryEntryWithPathSizeAndBlocks)
{
    auto svg = map(0);
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->name, "svg");
    EXPECT_EQ(svg->attribute("xmlns"), "http://www.w3.org/2000/svg");
    auto by_path = entries(*svg);
    const std::map<std::string, std::string> expected = {
        {"DOCS", "DOCS: directory, block 1"},
        {"DOCS\\README.TXT", "DOCS\\README.TXT: file of 1100 bytes, blocks 2 to 5 (entry 2)"},
        {"BIG.DAT", "BIG.DAT: file of 9000 bytes, blocks 6 to 24 (entry 6)"},
        {"DOCS\\SUB", "DOCS\\SUB: directory, block 25"},
        {"DOCS\\SUB\\NOTE.TXT", "DOCS\\SUB\\NOTE.TXT: file of 300 bytes, blocks 26 to 27 (entry 26)"},
        {"A&B.TXT", "A&B.TXT: file of 20 bytes, blocks 28 to 29 (entry 28)"},
    };
    ASSERT_EQ(by_path.size(), expected.size());
    for (const auto& [path, title] : expected) {
        ASSERT_TRUE(by_path.count(path)) << path;
        const Element& group = *by_path[path];
        EXPECT_EQ(group.child("title")->text, title);
        EXPECT_FALSE(group.has_class("damaged")) << path;
        std::vector<const Element*> rects;
        group.collect("rect", rects);
        EXPECT_FALSE(rects.empty()) << path;
    }
    // The caption states the geometry, the legend the kinds of block.
    std::string all = svg->all_text();
    EXPECT_NE(all.find("128 blocks of 512 bytes (64.0 KiB), 6 entries: 30 blocks used, 98 free, 0 claimed twice"),
              std::string::npos)
        << all;
    for (const char* kind : {"volume header: 1", "directory entry: 2", "file entry: 4", "file data: 23", "free: 98",
                             "claimed twice: 0"})
        EXPECT_NE(all.find(kind), std::string::npos) << kind;
}

TEST_F(MapSvg, DrawsTheVolumesBlocksOnlyOneRectanglePerRunAndRow)
{
    auto svg = map(0);
    ASSERT_TRUE(svg);
    std::vector<const Element*> rects;
    svg->collect("rect", rects);
    // 128 blocks at 32 a row: four rows from x = 96 to 1120; every block
    // drawn exactly once by the runs.
    std::set<std::string> rows;
    double covered = 0;
    size_t runs = 0;
    for (const Element* r : rects) {
        if (!r->has_class("run"))
            continue;
        ++runs;
        double x = std::stod(r->attribute("x")), width = std::stod(r->attribute("width"));
        EXPECT_GE(x, 96);
        EXPECT_LE(x + width, 96 + 1024);
        rows.insert(r->attribute("y"));
        covered += width;
    }
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_DOUBLE_EQ(covered, 128 * 32);
    // Header, 6 entry blocks, 4 data runs, and the free room behind the
    // last entry, from the end of the first row through the other three.
    EXPECT_EQ(runs, 1u + 6u + 4u + 4u);
}

TEST_F(MapSvg, MarksBlocksClaimedTwice)
{
    // README.TXT grows to 2000 bytes in its entry: its last data block is
    // BIG.DAT's entry block.
    auto bytes = read_host_file(image);
    const uint32_t size = 2000;
    std::memcpy(&bytes[2 * 512 + 40], &size, 4);
    write_host_file(image, bytes);
    auto svg = map(1);
    ASSERT_TRUE(svg);
    auto by_path = entries(*svg);
    for (const char* path : {"DOCS\\README.TXT", "BIG.DAT"}) {
        ASSERT_TRUE(by_path.count(path)) << path;
        EXPECT_TRUE(by_path[path]->has_class("damaged")) << path;
        EXPECT_NE(by_path[path]->child("title")->text.find("block 6 claimed twice"), std::string::npos)
            << by_path[path]->child("title")->text;
    }
    EXPECT_FALSE(by_path["DOCS\\SUB"]->has_class("damaged"));
    std::vector<const Element*> rects;
    by_path["BIG.DAT"]->collect("rect", rects);
    ASSERT_FALSE(rects.empty());
    EXPECT_TRUE(rects[0]->has_class("overlap"));
    EXPECT_EQ(rects[0]->attribute("x"), std::to_string(96 + 6 * 32));
    EXPECT_NE(svg->all_text().find("claimed twice: 1"), std::string::npos);
}

// Pixels of each colour in a PNG file.
std::map<std::array<uint8_t, 3>, size_t> colour_counts(const std::string& path, unsigned& width, unsigned& height)
{
    std::map<std::array<uint8_t, 3>, size_t> counts;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return counts;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return counts;
    width = image.width;
    height = image.height;
    for (size_t i = 0; i + 2 < pixels.size(); i += 3)
        ++counts[{pixels[i], pixels[i + 1], pixels[i + 2]}];
    return counts;
}

TEST(MapPng, DrawsTheVolumesCellsOnlyAndEveryKindInTheLegend)
{
    // 100 blocks: a header, one directory and 98 free blocks, drawn 64 a
    // row in tiles of 16 pixels (15 and a seam); the second row stops after
    // 36 tiles.
    rfstest::TempDir dir;
    std::string image = dir.path("vol.img"), png = dir.path("map.png");
    ASSERT_EQ(run_rfstool({"format", image, "--size", "50K"}).status, 0);
    ASSERT_EQ(run_rfstool({"mkdir", image, "D"}).status, 0);
    ASSERT_EQ(run_rfstool({"map", image, "--png", png}).status, 0);
    unsigned width = 0, height = 0;
    auto counts = colour_counts(png, width, height);
    ASSERT_FALSE(counts.empty());
    EXPECT_GE(width, 1024u);
    // Each kind's colour: its tiles, and the legend's swatch (12 by 12
    // inside its border) whether or not the volume has such blocks.
    const size_t tile = 15 * 15, swatch = 12 * 12;
    EXPECT_EQ((counts[{0xD9, 0xDE, 0xE3}]), 98 * tile + swatch) << "free";
    EXPECT_EQ((counts[{0xF5, 0x8C, 0x00}]), 1 * tile + swatch) << "directory";
    for (std::array<uint8_t, 3> only_in_legend :
         {std::array<uint8_t, 3>{0x43, 0xA0, 0x47}, {0xA5, 0xD6, 0xA7}, {0x1E, 0x63, 0xC8}, {0xE5, 0x29, 0x29}})
        EXPECT_EQ(counts[only_in_legend], swatch);
}

}  // namespace
