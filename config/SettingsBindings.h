#pragma once

#include "config/JsonTraits.h"
#include "config/RecordBinding.h"
#include "settings/BakingSettings.h"
#include "settings/EditSettings.h"
#include "settings/FlatteningCullingModifierSettings.h"
#include "settings/FormatExportSettings.h"
#include "settings/GltfExportSettings.h"
#include "settings/MaterialOptimizationSettings.h"
#include "settings/OptimizeSettings.h"
#include "settings/RootSettings.h"
#include "settings/TextureExportSettings.h"
#include "settings/UsdExportSettings.h"
#include "settings/tables/RowFormat.h"
#include "settings/tables/SettingsTables.h"

#include <array>
#include <string_view>
#include <tuple>

// The JSON binding of the settings records of the three documents, made from the same rows as the records
// (settings/tables/, format in RowFormat.h):
// - RecordBinding<S> of every record: class-name text and member descriptors with their
//   schema facts; the mandatory keys are the REQUIRED rows, in row order;
// - ChoiceBinding<C> of every choice: class-name text and the alternatives' keys and ids;
// - the shared schema nodes, as constants in namespace nodes;
// - JsonTraits<S> (`is`, `as`) and JsonTraits<C> (`as`), declared here and defined once, by
//   the record and choice rules of JsonTraits.h, in the reader sources of this folder;
// - for the processing settings only (nothing else is ever written), JsonTraits<S>::toJson and
//   JsonTraits<C>::toJson, defined by the same rules in the writer sources of this folder;
// - BoundRecordTypes and BoundChoiceTypes, every bound record (wrappers included) and choice,
//   for code that visits all of them.

#define QVN_BIND_FACTS(name, facts)                                                                                    \
    namespace nodes {                                                                                                  \
    inline constexpr SchemaFacts name = facts;                                                                         \
    }

#define QVN_BIND_MEMBER(presence, field, key, Kind, init, facts) , QVN_BIND_##presence(key, &R::field, facts)
#define QVN_BIND_PLAIN member
#define QVN_BIND_OPTIONAL member
#define QVN_BIND_REQUIRED required
#define QVN_BIND_REQUIRED_OPTIONAL required

#define QVN_BIND_RECORD_WITH(Record, WRITER)                                                                           \
    QVN_RECORD_BINDING(Record, QVN_ROW_TAIL(QVN_ROWS_##Record(QVN_BIND_MEMBER)));                                      \
    template <>                                                                                                        \
    struct JsonTraits<Record> {                                                                                        \
        static bool is(const Value& value);                                                                            \
        static Record as(const Value& value);                                                                          \
        WRITER(Record)                                                                                                 \
    };
#define QVN_BIND_RECORD(Record) QVN_BIND_RECORD_WITH(Record, QVN_ROW_SKIP_ENTRY)
#define QVN_BIND_WRITTEN_RECORD(Record) QVN_BIND_RECORD_WITH(Record, QVN_DECLARE_WRITER)
#define QVN_DECLARE_WRITER(Type) static Value toJson(const Type& setting);

#define QVN_BIND_ALTERNATIVE(Wrapper, settingId)                                                                       \
    , AlternativeFacts { alternativeKey<Wrapper>(), settingId }

#define QVN_BIND_CHOICE_WITH(Choice, WRITER)                                                                           \
    template <>                                                                                                        \
    struct ChoiceBinding<Choice> {                                                                                     \
        static constexpr std::string_view className = #Choice;                                                         \
        static constexpr std::array<AlternativeFacts, Choice::kAlternativeCount> alternatives{                         \
            {QVN_ROW_TAIL(QVN_ALTERNATIVES_##Choice(QVN_BIND_ALTERNATIVE))}};                                          \
    };                                                                                                                 \
    template <>                                                                                                        \
    struct JsonTraits<Choice> {                                                                                        \
        static Choice as(const Value& value);                                                                          \
        WRITER(Choice)                                                                                                 \
    };
#define QVN_BIND_CHOICE(Choice) QVN_BIND_CHOICE_WITH(Choice, QVN_ROW_SKIP_ENTRY)
#define QVN_BIND_WRITTEN_CHOICE(Choice) QVN_BIND_CHOICE_WITH(Choice, QVN_DECLARE_WRITER)

#define QVN_BIND_TYPE(Type) , Type

namespace qvnx::settings {

QVN_PROCESSING_TABLES(QVN_BIND_WRITTEN_RECORD, QVN_BIND_WRITTEN_CHOICE, QVN_BIND_FACTS)
QVN_READ_ONLY_TABLES(QVN_BIND_RECORD, QVN_BIND_CHOICE, QVN_BIND_FACTS)

using BoundRecordTypes =
    std::tuple<QVN_ROW_TAIL(QVN_SETTINGS_TABLES(QVN_BIND_TYPE, QVN_ROW_SKIP_ENTRY, QVN_ROW_SKIP_FACTS))>;
using BoundChoiceTypes =
    std::tuple<QVN_ROW_TAIL(QVN_SETTINGS_TABLES(QVN_ROW_SKIP_ENTRY, QVN_BIND_TYPE, QVN_ROW_SKIP_FACTS))>;

} // namespace qvnx::settings

// For the reader sources: the definitions of the readers declared above, one table at a time:
//   QVN_TABLE_EDIT(QVN_DEFINE_RECORD_READER, QVN_DEFINE_CHOICE_READER, QVN_ROW_SKIP_FACTS)
#define QVN_DEFINE_RECORD_READER(Record)                                                                               \
    bool JsonTraits<Record>::is(const Value& value) { return RecordRule<Record>::is(value); }                          \
    Record JsonTraits<Record>::as(const Value& value) { return RecordRule<Record>::as(value); }
#define QVN_DEFINE_CHOICE_READER(Choice)                                                                               \
    Choice JsonTraits<Choice>::as(const Value& value) { return ChoiceRule<Choice>::as(value); }

// For the writer sources, the same way: QVN_TABLE_EDIT(QVN_DEFINE_RECORD_WRITER, ...).
#define QVN_DEFINE_RECORD_WRITER(Record)                                                                               \
    Value JsonTraits<Record>::toJson(const Record& setting) { return RecordRule<Record>::toJson(setting); }
#define QVN_DEFINE_CHOICE_WRITER(Choice)                                                                               \
    Value JsonTraits<Choice>::toJson(const Choice& setting) { return ChoiceRule<Choice>::toJson(setting); }
