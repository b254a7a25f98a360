// The README's configuration reference is written by hand: every key of the
// four configuration records and every texture type of the code must have
// its own table row there, and a key's row shows its kind and its default,
// so that a new key or a changed default cannot be left undocumented.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/qzconfig.h"
#include "tests/support/paths.h"
#include "texture/qztexture_types.h"

namespace {

std::vector<std::string> ReadmeLines()
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(qztest::ReadBytes(qztest::SourceDir() + "/README.md", bytes));
    std::vector<std::string> lines;
    std::string line;
    for (uint8_t b : bytes) {
        if (b == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(b));
        }
    }
    lines.push_back(line);
    return lines;
}

// The lines of the section whose heading begins with `heading`, up to the
// next heading of its level or above; empty when there is none.
std::vector<std::string> SectionOf(const std::vector<std::string>& lines, const std::string& heading)
{
    std::vector<std::string> section;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line.rfind("### ", 0) == 0 || line.rfind("## ", 0) == 0) {
            if (inside)
                break;
            inside = line.rfind(heading, 0) == 0;
            continue;
        }
        if (inside)
            section.push_back(line);
    }
    return section;
}

// The table row whose first cell is `name` in backticks; empty when none.
std::string RowOf(const std::vector<std::string>& lines, const std::string& name)
{
    const std::string start = "| `" + name + "` |";
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0)
            return line;
    }
    return {};
}

// The row's cells after the first, without their blanks.
std::vector<std::string> CellsOf(const std::string& row)
{
    std::vector<std::string> cells;
    size_t at = row.find('|', 1);
    while (at != std::string::npos) {
        const size_t next = row.find('|', at + 1);
        if (next == std::string::npos)
            break;
        std::string cell = row.substr(at + 1, next - at - 1);
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        cells.push_back(cell);
        at = next;
    }
    return cells;
}

struct record {
    const qzproperty_type* type;
    const void* defaults;  // an object holding the record's defaults
};

TEST(ReadmeReference, EveryConfigurationKeyHasARowWithItsKindAndDefault)
{
    const std::vector<std::string> lines = ReadmeLines();
    const qz_config config;
    const qz_config_folderpair pair;
    const qz_config_texture_settings texture;
    const qz_config_geometry_settings geometry;
    const record records[] = {
        {&qz_config::GetTypeDescriptor(), &config},
        {&qz_config_folderpair::GetTypeDescriptor(), &pair},
        {&qz_config_texture_settings::GetTypeDescriptor(), &texture},
        {&qz_config_geometry_settings::GetTypeDescriptor(), &geometry},
    };
    for (const record& r : records) {
        // Each record has its own section, named after its type.
        const std::string type_name(r.type->Name().View());
        const std::vector<std::string> section = SectionOf(lines, "### `" + type_name + "`:");
        EXPECT_FALSE(section.empty()) << "no section for `" << type_name << "` in README.md";

        const qzproperty_list& properties = r.type->Properties();
        for (uint64_t i = 0; i < properties.Count(); ++i) {
            const qzproperty& property = *properties[i];
            const std::string key(property.Name().View());
            SCOPED_TRACE(type_name + "." + key);
            const std::string row = RowOf(section, key);
            const std::vector<std::string> cells = CellsOf(row);
            if (cells.size() < 3) {
                ADD_FAILURE() << "no row of key, kind, default and meaning for `" << key << "` in README.md";
                continue;
            }
            const std::string kind(property.TypeName().View());
            EXPECT_EQ(cells[0], "`" + kind + "`") << row;
            // Simple values show their default as the text form writes it;
            // lists are empty by default; an embedded record points below.
            if (property.IsList()) {
                EXPECT_EQ(property.ElementCount(r.defaults), 0u);
                EXPECT_EQ(cells[1], "empty") << row;
            } else if (!property.IsComposite()) {
                qzstring text;
                property.WriteText(text, r.defaults);
                std::string value;
                for (char16_t u : text)
                    value.push_back(static_cast<char>(u));
                EXPECT_EQ(cells[1], value.empty() ? std::string("empty") : "`" + value + "`") << row;
            }
        }
    }
}

TEST(ReadmeReference, EveryTextureTypeHasARow)
{
    const std::vector<std::string> lines = SectionOf(ReadmeLines(), "### Texture types");
    ASSERT_FALSE(lines.empty()) << "no texture types section in README.md";
    for (const qztexture_type_row& type : TextureTypes()) {
        const std::string name(type.name);
        SCOPED_TRACE(name);
        const std::string row = RowOf(lines, name);
        const std::vector<std::string> cells = CellsOf(row);
        if (cells.size() < 2) {
            ADD_FAILURE() << "no row of type, file and format for `" << name << "` in README.md";
            continue;
        }
        // The file it writes, or that the validation refuses it.
        if (!type.accepted) {
            EXPECT_EQ(cells[1], "refused") << row;
        } else {
            EXPECT_EQ(cells[0], type.container == qztexture_container::kTtc ? "`.ttc`" : "`.ttx`") << row;
        }
    }
}

}  // namespace
