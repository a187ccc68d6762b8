#pragma once

#include "settings/SettingChoice.h"
#include "settings/SettingValues.h"
#include "settings/SettingsEnums.h"
#include "settings/tables/RowFormat.h"

#include <optional>
#include <type_traits>
#include <vector>

// Makes the settings record structs from the rows of settings/tables/ (see RowFormat.h):
//
//   namespace qvnx::settings {
//   QVN_TABLE_EDIT(QVN_DEFINE_RECORD, QVN_DEFINE_CHOICE, QVN_ROW_SKIP_FACTS)
//   }
//
// A record derives from SettingBase, adds no virtual operation and holds one member per row,
// in row order; default construction gives every leaf its built-in default (explicitlySet
// false, writeDefault true), leaves every optional member absent and every choice on its
// alternative 0, and the record's own name empty and flags false. Copies, moves, assignments
// and destruction are member-wise.
//
// The special members are declared here and defaulted once, in the source beside each records
// header, so that the many translation units using the records do not each compile them. Every
// record and choice moves without throwing, which the choices holding it need: the move is
// declared noexcept, and a static_assert checks that every member's move really is.

#define QVN_DEFINE_RECORD(Record)                                                                                      \
    struct Record : SettingBase {                                                                                      \
        QVN_ROWS_##Record(QVN_DECLARE_MEMBER) QVN_DECLARE_SPECIAL_MEMBERS(Record)                                      \
    };                                                                                                                 \
    static_assert(true QVN_ROWS_##Record(QVN_MEMBER_MOVES_NOTHROW), #Record " must be nothrow-move-constructible");

#define QVN_DEFINE_CHOICE(Choice)                                                                                      \
    struct Choice : SettingChoice<QVN_ROW_TAIL(QVN_ALTERNATIVES_##Choice(QVN_ALTERNATIVE_TYPE))> {                     \
        QVN_DECLARE_SPECIAL_MEMBERS(Choice)                                                                            \
    };                                                                                                                 \
    static_assert(std::is_nothrow_move_constructible_v<Choice::ChoiceBase>,                                            \
                  #Choice " must be nothrow-move-constructible");

#define QVN_ALTERNATIVE_TYPE(Wrapper, settingId) , Wrapper

#define QVN_DECLARE_MEMBER(presence, member, key, Kind, init, facts) QVN_DECLARE_##presence(member, Kind, init)
#define QVN_DECLARE_PLAIN(member, Kind, init) Kind member{QVN_ROW_UNPAREN init};
#define QVN_DECLARE_REQUIRED(member, Kind, init) Kind member{QVN_ROW_UNPAREN init};
#define QVN_DECLARE_OPTIONAL(member, Kind, init) std::optional<Kind> member;
#define QVN_DECLARE_REQUIRED_OPTIONAL(member, Kind, init) std::optional<Kind> member;

#define QVN_MEMBER_TYPE_PLAIN(Kind) Kind
#define QVN_MEMBER_TYPE_REQUIRED(Kind) Kind
#define QVN_MEMBER_TYPE_OPTIONAL(Kind) std::optional<Kind>
#define QVN_MEMBER_TYPE_REQUIRED_OPTIONAL(Kind) std::optional<Kind>
#define QVN_MEMBER_MOVES_NOTHROW(presence, member, key, Kind, init, facts)                                             \
    &&std::is_nothrow_move_constructible_v<QVN_MEMBER_TYPE_##presence(Kind)>

#define QVN_DECLARE_SPECIAL_MEMBERS(Type)                                                                              \
    Type();                                                                                                            \
    Type(const Type&);                                                                                                 \
    Type(Type&&) noexcept;                                                                                             \
    Type& operator=(const Type&);                                                                                      \
    Type& operator=(Type&&) noexcept;                                                                                  \
    ~Type();

// For the source file beside each records header: the member-wise definitions.
#define QVN_DEFAULT_SPECIAL_MEMBERS(Type)                                                                              \
    Type::Type() = default;                                                                                            \
    Type::Type(const Type&) = default;                                                                                 \
    Type::Type(Type&&) noexcept = default;                                                                             \
    Type& Type::operator=(const Type&) = default;                                                                      \
    Type& Type::operator=(Type&&) noexcept = default;                                                                  \
    Type::~Type() = default;
