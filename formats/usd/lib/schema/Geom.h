#pragma once

#include "formats/usd/lib/stage/Attribute.h"
#include "formats/usd/lib/stage/Prim.h"
#include "formats/usd/lib/stage/Stage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvnusd {

// The attribute of a prim, created with the schema's declared type and variability when it
// is not there yet.
Attribute schemaAttribute(const Prim& prim, std::string_view name, std::string_view typeName,
                          Variability variability = Variability::Varying);

// Lists an applied API schema (for example "MaterialBindingAPI") on the prim's record in its
// layer, once; false when the prim has no record to edit.
bool applyApiSchema(const Prim& prim, std::string_view schema);

// Reads a token attribute, or the fallback when it has no value.
Token tokenOr(const Attribute& attribute, std::string_view fallback);

// The purpose a prim is drawn for: the non-default purpose of its outermost ancestor that
// has one wins over its own, which wins over "default".
Token computePurpose(const Prim& prim);

// A primvar: the attribute "primvars:<name>", with the optional "primvars:<name>:indices".
class Primvar {
public:
    Primvar() = default;
    explicit Primvar(Attribute attribute) : attribute_(std::move(attribute)) {}

    bool isValid() const { return attribute_.isValid(); }
    const Attribute& attribute() const { return attribute_; }
    // The name without the "primvars:" namespace.
    std::string primvarName() const;
    Token typeName() const { return attribute_.typeName(); }
    // "constant" when not authored.
    Token interpolation() const;
    // 1 when not authored.
    int elementSize() const;
    bool setInterpolation(std::string_view interpolation) const;
    bool setElementSize(int elementSize) const;

    Attribute indicesAttribute() const;
    bool hasIndices() const;
    bool indices(std::vector<std::int32_t>& out, TimeCode time = TimeCode::defaultTime()) const;
    bool setIndices(const std::vector<std::int32_t>& indices) const;

private:
    Attribute attribute_;
};

bool isPrimvarName(std::string_view name);
Primvar primvar(const Prim& prim, std::string_view name);
Primvar createPrimvar(const Prim& prim, std::string_view name, std::string_view typeName,
                      std::string_view interpolation = {}, int elementSize = 0);
// Every primvar of a prim, in property order (index attributes are not primvars).
std::vector<Primvar> primvars(const Prim& prim);

// The normals of a point-based prim: the "normals" primvar when there is one, otherwise the
// "normals" attribute (invalid when neither exists).
Attribute normalsAttribute(const Prim& prim);

// Mesh attributes and their schema fallbacks.
Prim defineMesh(Stage& stage, const Path& path);
Attribute faceVertexCountsAttribute(const Prim& mesh);
Attribute faceVertexIndicesAttribute(const Prim& mesh);
Attribute pointsAttribute(const Prim& mesh);
Attribute meshNormalsAttribute(const Prim& mesh);
Attribute subdivisionSchemeAttribute(const Prim& mesh);
Attribute doubleSidedAttribute(const Prim& mesh);
Attribute orientationAttribute(const Prim& mesh);
// "catmullClark", false and "rightHanded" when not authored.
Token subdivisionScheme(const Prim& mesh);
bool doubleSided(const Prim& mesh);
Token orientation(const Prim& mesh);

Prim defineXform(Stage& stage, const Path& path);
Prim defineScope(Stage& stage, const Path& path);

// A GeomSubset: a named part of a prim's elements (faces), in a family such as
// "materialBind".
Prim defineGeomSubset(const Prim& parent, std::string_view name, const std::vector<std::int32_t>& indices,
                      std::string_view elementType = "face", std::string_view familyName = {});
// The GeomSubset children of a prim.
std::vector<Prim> geomSubsets(const Prim& prim);
// "face" when not authored.
Token subsetElementType(const Prim& subset);
Token subsetFamilyName(const Prim& subset);
std::vector<std::int32_t> subsetIndices(const Prim& subset);

// Appends an internal reference (to a prim of the same layer) at the back of the
// prepended references, with no time offset.
bool addInternalReference(const Prim& prim, const Path& target);

} // namespace qvnusd
