#pragma once

// The row format of the settings record tables.
//
// Every settings record is written once, as rows in a table file of this folder. Two
// expansions read the same rows:
// - settings/RecordRows.h makes the record structs: members in row order with their built-in
//   defaults (the default constructor), the declarations of the special members (defaulted in
//   the source beside each records header), and a static_assert that the record moves
//   without throwing;
// - config/SettingsBindings.h makes the JSON binding: the class-name text, the member
//   descriptors with their schema facts, the mandatory keys, the alternatives of each choice,
//   and the declarations of the readers.
// The table files hold no JSON and no code; they only define macros.
//
// A table (one per group of records) lists its entries in declaration order, each record
// after the records it holds:
//
//   #define QVN_TABLE_<NAME>(RECORD, CHOICE, FACTS)
//       FACTS(checkerTextureNode, schema("checkerTexture").inDefs("__ref_29__"))
//       RECORD(SCubeUnwrap)
//       CHOICE(SGenerateUVs)
//
// - RECORD(S): a record whose rows are QVN_ROWS_S(X). One-key wrapper records (choice
//   alternatives) are records with one REQUIRED or REQUIRED_OPTIONAL row.
// - CHOICE(C): a choice whose alternatives are QVN_ALTERNATIVES_C(ALT), in index order, each
//   ALT(WrapperRecord, "alternative settingid"); the key is the wrapper's.
// - FACTS(name, facts): schema facts shared by several rows (a "$defs" node that several
//   members refer to, the element node of an array). Only the binding expansion defines
//   `name`, as a constant in namespace qvnx::settings::nodes.
//
// A record's rows, in declaration order:
//
//   #define QVN_ROWS_SModelEdit(X)
//       X(PLAIN, scalingFactor, "scalingFactor", SettingDouble, (1.0),
//         schema("modelEdit:scaling").positive())
//       X(PLAIN, centerModel, "centerModel", SettingBool, (false),
//         schema("modelEdit:center").advanced())
//
//   X(presence, member, "key", Kind, (built-in default), schema facts)
//   - presence: PLAIN (the document may leave the key out), OPTIONAL (held in std::optional,
//     absent after construction), REQUIRED (a mandatory key) or REQUIRED_OPTIONAL (a wrapper
//     whose key is mandatory and whose inner record is optional);
//   - member: the C++ name (the key, or `default_`, `_3dEdit` ... where the key is no
//     identifier);
//   - Kind: the setting kind or record type (`SettingEnum<EAtlasingMode>`, `SNormalMap`),
//     `bool` for the plain optional "_empty_"; the member kind follows from it;
//   - built-in default: the constructor arguments in parentheses, `()` for records, choices and
//     optional members (which ignore them);
//   - schema facts: the chained SchemaFacts of config/RecordBinding.h; "level" basic unless
//     told, a "default" only where the schema's differs from the built-in one, and for a
//     record or choice member the node at that place (or a FACTS constant for a "$defs" node).
//   Rows shared by several records are macros taking X (the shared ones of several tables
//   are below); lists that repeat with a pattern (channel keys, texture kinds) are macros
//   taking a row maker and X.

// The tokens of a parenthesised list: QVN_ROW_UNPAREN (a, b) gives a, b.
#define QVN_ROW_UNPAREN(...) __VA_ARGS__

// Drops the first element of a list: QVN_ROW_TAIL(, a, b) gives a, b. Row expansions that
// make comma-separated lists emit a comma before every element and strip the first.
#define QVN_ROW_TAIL(...) QVN_ROW_TAIL_I(__VA_ARGS__)
#define QVN_ROW_TAIL_I(first, ...) __VA_ARGS__

// Table callbacks for entries an expansion passes over.
#define QVN_ROW_SKIP_ENTRY(Type)
#define QVN_ROW_SKIP_FACTS(name, facts)

// The one member of a record without settings (SAddCheckerTexture, SStlExport): a plain
// optional bool without setting fields and outside the schema, which no step reads.
#define QVN_EMPTY_PLACEHOLDER_ROW(X) X(OPTIONAL, _empty_, "_empty_", bool, (), schema())

// The "percentage" alternatives of the size and target choices: wrapper and leaf in one,
// 0 to 100; they differ in their built-in default and their settingid.
#define QVN_PERCENTAGE_ROW(X, builtIn, settingId)                                             \
    X(REQUIRED, percentage, "percentage", SettingDouble, (builtIn), schema(settingId).range(0, 100))
