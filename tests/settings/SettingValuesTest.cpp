/*
 * Tests the single setting kinds: which texts checkText accepts, when isDefault holds, and what
 * state each constructor and move leaves. A leaf can be built in three ways that differ in two
 * flags: bare sets neither, a built-in value sets writeDefault, and the fromDocument tag sets
 * explicitlySet. checkText answers with the text to use, or with an empty text for a refusal. The
 * local record and choice put those two kinds through the same checks without needing a real
 * settings record.
 */
#include "settings/SettingValues.h"
#include "settings/SettingChoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

using namespace qvnx::settings;

namespace {

// A small record and choice of the kinds the settings records are made of.
struct SPayload : SettingBase {
    SettingDouble level{0.5};
};
struct SSmall : SettingBase {
    SettingInt count{3};
    std::optional<SettingDouble> threshold;
};
struct SSmallChoice : SettingChoice<SPayload, SSmall> {};

// An empty expected text means that the input is refused.
struct CheckTextCase {
    const char* input;
    const char* expected;
};

// The list parameter has a fixed type, so calls can pass nested braces while Setting is deduced
// from the first argument. Failures show the input in brackets, which makes leading and trailing
// blanks visible.
template <class Setting>
void expectCheckText(const Setting& setting, std::initializer_list<CheckTextCase> cases)
{
    for (const CheckTextCase& c : cases)
        EXPECT_EQ(setting.checkText(c.input), c.expected) << "input: [" << c.input << "]";
}

} // namespace

TEST(SettingValuesTest, CheckTextPerKind)
{
    // A bool has to match as a whole, without blanks or other letter case, unlike the numbers
    // below.
    expectCheckText(
        SettingBool{},
        {{"true", "true"}, {"false", "false"}, {"True", ""}, {"1", ""}, {" true", ""}, {"true ", ""}, {"", ""}});
    // A number needs only a valid beginning: a leading blank and trailing letters are accepted and
    // returned unchanged. The range is that of 32 bits, so 2147483647 passes and 2147483648 is
    // refused.
    expectCheckText(SettingInt{}, {{" 42", " 42"},
                                   {"12abc", "12abc"},
                                   {"-2147483648", "-2147483648"},
                                   {"2147483647", "2147483647"},
                                   {"2147483648", ""},
                                   {"-2147483649", ""},
                                   {"abc", ""},
                                   {"", ""}});
    // 1e999 is well formed but too large for a double, and is refused for that reason.
    expectCheckText(SettingDouble{}, {{"0.5", "0.5"}, {" -1e3x", " -1e3x"}, {"abc", ""}, {"", ""}, {"1e999", ""}});
    // Quotes are added to every text, so the empty text gives a pair of quotes, which is different
    // from the empty answer of a refusal.
    expectCheckText(SettingString{}, {{"a\"b", "\"a\"b\""}, {"", "\"\""}, {"x y", "\"x y\""}});
    // Quotes are added unless the text already starts and ends with one. A single quote is both
    // its own first and last character and stays as it is, while "x lacks the closing one and is
    // wrapped whole.
    expectCheckText(SettingEnum<EDecimationMethod>{},
                    {{"", "\"\""}, {"\"", "\""}, {"\"x\"", "\"x\""}, {"x", "\"x\""}, {"\"x", "\"\"x\""}});

    // Records, choices and arrays refuse every text.
    const char* anything = "true";
    EXPECT_EQ(SSmall{}.checkText(anything), "");
    EXPECT_EQ(SSmallChoice{}.checkText(anything), "");
    EXPECT_EQ(SettingArray<double>{}.checkText(anything), "");

    // A null pointer is refused, never dereferenced.
    EXPECT_EQ(SettingString{}.checkText(nullptr), "");
    EXPECT_EQ(SettingInt{}.checkText(nullptr), "");
    EXPECT_EQ(SettingEnum<ESplitMode>{}.checkText(nullptr), "");
}

TEST(SettingValuesTest, IsDefault)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN is unequal even to itself, so a leaf whose value and default are the same NaN doesn't
    // count as default.
    EXPECT_FALSE(SettingDouble{nan}.isDefault());
    SettingDouble negativeZero{0.0};
    negativeZero.value = -0.0;
    // Negative and positive zero compare equal although their bits differ.
    EXPECT_TRUE(negativeZero.isDefault());
    SettingDouble changed{1.5};
    changed.value = 1.25;
    EXPECT_FALSE(changed.isDefault());

    // Read from false: the default of the read state is false as well, yet it is still
    // marked for writing.
    const SettingBool readFalse{fromDocument, false};
    EXPECT_TRUE(readFalse.isDefault());
    EXPECT_TRUE(readFalse.explicitlySet);
    // The default in the read state is false, so true differs from it.
    EXPECT_FALSE(SettingBool(fromDocument, true).isDefault());

    EXPECT_TRUE(SettingString{"abc"}.isDefault());
    // Built from "abc", the text is its own default; read from a document, its default is the
    // empty text and the same value differs.
    EXPECT_FALSE(SettingString(fromDocument, "abc").isDefault());
    EXPECT_TRUE(SettingInt{7}.isDefault());
    // kAuto has the number 4 in this enum, so it isn't the enum's zero value.
    EXPECT_FALSE(SettingEnum<EFlatteningMode>(fromDocument, EFlatteningMode::kAuto).isDefault());
    EXPECT_TRUE(SettingEnum<EFlatteningMode>(EFlatteningMode::kAuto).isDefault());

    // Records, choices and arrays are never "default", even freshly constructed.
    EXPECT_FALSE(SSmall{}.isDefault());
    EXPECT_FALSE(SSmallChoice{}.isDefault());
    EXPECT_FALSE(SettingArray<double>{}.isDefault());
    // Equal value and default lists make no difference; an array still says no.
    EXPECT_FALSE(SettingArray<double>({1.0}, {1.0}).isDefault());
}

TEST(SettingValuesTest, ConstructionStates)
{
    const SettingInt bare;
    EXPECT_FALSE(bare.explicitlySet);
    EXPECT_FALSE(bare.writeDefault);
    EXPECT_EQ(bare.value, 0);
    EXPECT_EQ(bare.minimum, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(bare.maximum, std::numeric_limits<std::int32_t>::max());

    const SettingDouble builtIn{0.25};
    EXPECT_FALSE(builtIn.explicitlySet);
    EXPECT_TRUE(builtIn.writeDefault);
    EXPECT_EQ(builtIn.value, 0.25);
    EXPECT_EQ(builtIn.defaultValue, 0.25);
    // This is the smallest positive normal double, which is what numeric_limits<double>::min()
    // gives, and not the most negative one. Zero and all negative values lie below it.
    EXPECT_EQ(builtIn.minimum, 2.2250738585072014e-308);
    EXPECT_EQ(builtIn.maximum, 1.7976931348623157e308);

    const SettingString read{fromDocument, "v"};
    EXPECT_TRUE(read.explicitlySet);
    EXPECT_FALSE(read.writeDefault);
    EXPECT_EQ(read.value, "v");
    // The value that was read doesn't become the default.
    EXPECT_EQ(read.defaultValue, "");

    // A double below its "minimum" is an ordinary value: the bounds never clamp.
    const SettingDouble negative{-3.0};
    EXPECT_EQ(negative.value, -3.0);

    const SettingArray<double> withoutDefault;
    EXPECT_FALSE(withoutDefault.writeDefault);
    // The first list is the value and the second the default; their different lengths show that
    // they are not mixed up.
    const SettingArray<double> withLists({1.0, 2.0}, {3.0});
    EXPECT_TRUE(withLists.writeDefault);
    EXPECT_FALSE(withLists.explicitlySet);
    EXPECT_EQ(withLists.value, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(withLists.defaultValue, (std::vector<double>{3.0}));

    EXPECT_TRUE(bare.name.empty());
    EXPECT_TRUE(builtIn.name.empty());
    EXPECT_TRUE(read.name.empty());
}

TEST(SettingValuesTest, MovesTakeTextsAndListsOver)
{
    SettingString text{"long enough to live on the heap, not in the small buffer"};
    SettingString moved{std::move(text)};
    EXPECT_EQ(moved.value, "long enough to live on the heap, not in the small buffer");
    EXPECT_TRUE(moved.writeDefault);

    SettingArray<double> list({1.0, 2.0}, {3.0});
    SettingArray<double> target;
    // The target was built without a default, so the check on writeDefault shows that the flag is
    // moved along with the lists.
    target = std::move(list);
    EXPECT_EQ(target.value.size(), 2u);
    EXPECT_TRUE(target.writeDefault);

    // std::vector moves copyable elements when it grows only if their move can't throw, and copies
    // them otherwise. A choice also destroys its old alternative before moving in the new one, so
    // a throwing move could leave it empty. A new member with a throwing move in the setting bases
    // would fail here.
    static_assert(std::is_nothrow_move_constructible_v<SSmall>);
    static_assert(std::is_nothrow_move_assignable_v<SSmall>);
    static_assert(std::is_nothrow_move_constructible_v<SSmallChoice>);
}
