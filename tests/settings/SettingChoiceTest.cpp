/*
 * Checks how a SettingChoice keeps its index and its alternative through copies, moves,
 * assignments and emplacement. The alternatives write to one shared log, and a shared switch makes
 * a single copy throw; the fixture resets both before each test. The order tests first build their
 * choices, then clear the log, run one operation and compare the log exactly. Clearing has to come
 * after the building, which logs events of its own.
 */
#include "settings/SettingChoice.h"
#include "settings/SettingValues.h"

#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

using namespace qvnx::settings;

namespace {

// Every special member of an instrumented alternative writes one event, so a test can see the
// order in which a choice destroys and builds its alternatives.
std::vector<std::string> events;
// Works once: the first copy construction of an SAlt with any N uses it up. Moves and assignments
// don't look at it.
bool failNextCopy = false;

// N makes each alternative a type of its own and also appears in its log entries, so "destroy 0"
// names both the event and the alternative.
template <int N>
struct SAlt : SettingBase {
    SettingInt payload{N};

    // Default construction logs nothing, so expected logs contain only copies, moves, assignments
    // and destructions.
    SAlt() = default;
    SAlt(const SAlt& other) : SettingBase(other), payload(other.payload)
    {
        // Throws after the members are built but before the event is logged. The destructor
        // doesn't run for an object whose constructor failed, so a failed copy leaves no trace in
        // the log.
        if (failNextCopy) {
            failNextCopy = false;
            throw std::bad_alloc();
        }
        record("copy");
    }
    // std::move(other) passes only the base part to SettingBase, so other.payload is still intact
    // when it is moved next.
    SAlt(SAlt&& other) noexcept : SettingBase(std::move(other)), payload(std::move(other.payload)) { record("move"); }
    SAlt& operator=(const SAlt& other)
    {
        SettingBase::operator=(other);
        payload = other.payload;
        record("copy-assign");
        return *this;
    }
    SAlt& operator=(SAlt&& other) noexcept
    {
        SettingBase::operator=(std::move(other));
        payload = std::move(other.payload);
        record("move-assign");
        return *this;
    }
    // Declaring a destructor stops the compiler from generating the moves, which is one reason why
    // all the copy and move members are written out.
    ~SAlt() { record("destroy"); }

    static void record(const char* what) { events.push_back(std::string(what) + " " + std::to_string(N)); }
};

// The order of the list makes index and N agree: SAlt<2> is alternative 2.
struct SFourWay : SettingChoice<SAlt<0>, SAlt<1>, SAlt<2>, SAlt<3>> {};

// The payload value is set directly, so its flags stay as built. How many events this logs can
// vary, since the compiler may or may not elide the move on return.
template <int N>
SFourWay holding(std::int32_t payload)
{
    SFourWay choice;
    SAlt<N> alternative;
    alternative.payload.value = payload;
    choice.emplaceAlternative<N>(std::move(alternative));
    return choice;
}

class SettingChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        events.clear();
        failNextCopy = false;
    }
};

// A record with an optional member, as the settings records have them.
struct SWithOptional : SettingBase {
    std::optional<SettingDouble> threshold;
    std::optional<bool> flag;
};

} // namespace

TEST_F(SettingChoiceTest, DefaultHoldsFirstAlternative)
{
    const SFourWay choice;
    EXPECT_EQ(choice.index(), 0);
    ASSERT_NE(choice.getIf<SAlt<0>>(), nullptr);
    EXPECT_EQ(choice.get<0>().payload.value, 0);
    // The payload was built from a value and has a declared default; the choice around it has
    // neither flag set.
    EXPECT_TRUE(choice.get<0>().payload.writeDefault);
    EXPECT_FALSE(choice.explicitlySet);
    EXPECT_FALSE(choice.writeDefault);
    EXPECT_TRUE(choice.name.empty());
    EXPECT_EQ(choice.getIf<SAlt<1>>(), nullptr);
}

TEST_F(SettingChoiceTest, CopiesKeepTheIndexAndTheAlternative)
{
    const SFourWay three = holding<3>(42);
    const SFourWay copy{three};
    EXPECT_EQ(copy.index(), 3);
    EXPECT_EQ(copy.get<3>().payload.value, 42);

    SFourWay empty = holding<2>(1);
    empty.destroyAlternative();
    // The constant is checked by name here and by its number 255 below, so neither can change
    // unnoticed.
    EXPECT_EQ(empty.index(), SFourWay::kNoAlternative);
    const SFourWay emptyCopy{empty};
    EXPECT_EQ(emptyCopy.index(), 255);
    SFourWay moved{std::move(empty)};
    EXPECT_EQ(moved.index(), 255);

    // Assigning a choice that holds none empties the target.
    SFourWay target = holding<1>(5);
    target = emptyCopy;
    EXPECT_EQ(target.index(), 255);
    // And an empty choice takes an alternative again.
    target = three;
    EXPECT_EQ(target.index(), 3);
    EXPECT_EQ(target.get<3>().payload.value, 42);
}

TEST_F(SettingChoiceTest, MoveAssignmentDestroysTheOldAlternativeFirst)
{
    SFourWay target;
    SFourWay source = holding<1>(9);
    events.clear();
    target = std::move(source);
    EXPECT_EQ(target.index(), 1);
    EXPECT_EQ(target.get<1>().payload.value, 9);
    // Exactly two events: the source's alternative is moved from but not destroyed, so the source
    // still holds it. Destroying the old one first is acceptable because SAlt's move is noexcept
    // and can't leave the target without an alternative.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "destroy 0");
    EXPECT_EQ(events[1], "move 1");

    // The same alternative is assigned member-wise, nothing destroyed or rebuilt.
    SFourWay again = holding<1>(10);
    events.clear();
    target = std::move(again);
    EXPECT_EQ(events, (std::vector<std::string>{"move-assign 1"}));
    EXPECT_EQ(target.get<1>().payload.value, 10);

    // emplaceAlternative follows the same rules ("destroy" of the argument comes last).
    SAlt<1> sameKind;
    // Cleared after the argument is built; the argument itself lives to the end of the test, so
    // its "destroy" is not in the compared log.
    events.clear();
    target.emplaceAlternative<1>(std::move(sameKind));
    EXPECT_EQ(events, (std::vector<std::string>{"move-assign 1"}));
    SAlt<2> otherKind;
    events.clear();
    target.emplaceAlternative<2>(std::move(otherKind));
    EXPECT_EQ(target.index(), 2);
    EXPECT_EQ(events, (std::vector<std::string>{"destroy 1", "move 2"}));
}

TEST_F(SettingChoiceTest, FailedCopyAssignmentLeavesTheTargetUnchanged)
{
    SFourWay target = holding<0>(7);
    const SFourWay source = holding<2>(8);
    events.clear();
    // Set only after both choices exist, so that the assignment is the next operation that copies
    // an alternative.
    failNextCopy = true;
    EXPECT_THROW(target = source, std::bad_alloc);
    EXPECT_EQ(target.index(), 0);
    EXPECT_EQ(target.get<0>().payload.value, 7);
    // The streamed text is evaluated only if the check fails, so front() is never called on an
    // empty log.
    EXPECT_TRUE(events.empty()) << events.front();

    // Without the failure the temporary copy is made first, then the old one destroyed.
    target = source;
    EXPECT_EQ(target.index(), 2);
    EXPECT_EQ(target.get<2>().payload.value, 8);
    // The log was still empty after the failed attempt, so it needs no clearing. "copy 2" and the
    // last "destroy 2" belong to the temporary, "move 2" to the target.
    EXPECT_EQ(events, (std::vector<std::string>{"copy 2", "destroy 0", "move 2", "destroy 2"}));

    // A failed copy construction gives nothing (the exception leaves the constructor).
    failNextCopy = true;
    // The braces matter: with parentheses, a statement of this form would declare a new variable
    // called source.
    EXPECT_THROW(SFourWay{source}, std::bad_alloc);
}

TEST_F(SettingChoiceTest, OptionalMembersCopyAndAssignTheirPresence)
{
    SWithOptional absent;
    const SWithOptional absentCopy{absent};
    EXPECT_FALSE(absentCopy.threshold.has_value());
    EXPECT_FALSE(absentCopy.flag.has_value());

    SWithOptional present;
    present.threshold = SettingDouble{0.75};
    present.flag = true;
    // The target's optionals are filled and the source's are empty, so an assignment that only
    // copied values that are present would fail here.
    present = absent;
    EXPECT_FALSE(present.threshold.has_value());
    EXPECT_FALSE(present.flag.has_value());

    SWithOptional source;
    source.threshold = SettingDouble{fromDocument, 0.5};
    absent = std::move(source);
    ASSERT_TRUE(absent.threshold.has_value());
    EXPECT_EQ(absent.threshold->value, 0.5);
    EXPECT_TRUE(absent.threshold->explicitlySet);
}
