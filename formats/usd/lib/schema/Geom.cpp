#include "formats/usd/lib/schema/Geom.h"

#include <algorithm>

namespace qvnusd {
namespace {

constexpr std::string_view kPrimvarPrefix = "primvars:";
constexpr std::string_view kIndicesSuffix = ":indices";

Prim defineTyped(Stage& stage, const Path& path, std::string_view typeName)
{
    return stage.definePrim(path, Token(typeName));
}

bool endsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

Attribute schemaAttribute(const Prim& prim, std::string_view name, std::string_view typeName, Variability variability)
{
    Attribute existing = prim.attribute(name);
    if (existing.isValid())
        return existing;
    return prim.createAttribute(name, Token(typeName), variability);
}

bool applyApiSchema(const Prim& prim, std::string_view schema)
{
    PrimSpec* layerRecord = prim.editableSpec();
    if (!layerRecord)
        return false;
    const Token api(schema);
    std::vector<Token>& listed = layerRecord->apiSchemas.isExplicit ? layerRecord->apiSchemas.explicitItems
                                                                    : layerRecord->apiSchemas.prependedItems;
    if (std::find(listed.begin(), listed.end(), api) == listed.end())
        listed.push_back(api);
    prim.stage()->invalidate();
    return true;
}

Token tokenOr(const Attribute& attribute, std::string_view fallback)
{
    Token value;
    if (attribute.isValid() && attribute.get(value))
        return value;
    return Token(fallback);
}

Token computePurpose(const Prim& prim)
{
    const Token defaultPurpose("default");
    Token own = defaultPurpose;
    for (Prim at = prim; at.isValid() && !at.isPseudoRoot(); at = at.parent()) {
        const Token authored = tokenOr(at.attribute("purpose"), "default");
        if (at == prim)
            own = authored;
        else if (!(authored == defaultPurpose))
            own = authored;
    }
    return own;
}

std::string Primvar::primvarName() const
{
    const std::string& full = attribute_.name().str();
    return full.size() > kPrimvarPrefix.size() ? full.substr(kPrimvarPrefix.size()) : std::string();
}

Token Primvar::interpolation() const { return attribute_.interpolation().value_or(Token("constant")); }

int Primvar::elementSize() const { return attribute_.elementSize().value_or(1); }

bool Primvar::setInterpolation(std::string_view interpolation) const
{
    return attribute_.setInterpolation(Token(interpolation));
}

bool Primvar::setElementSize(int elementSize) const { return attribute_.setElementSize(elementSize); }

Attribute Primvar::indicesAttribute() const
{
    return attribute_.prim().attribute(attribute_.name().str() + std::string(kIndicesSuffix));
}

bool Primvar::hasIndices() const { return indicesAttribute().hasAuthoredValue(); }

bool Primvar::indices(std::vector<std::int32_t>& out, TimeCode time) const
{
    const Attribute attribute = indicesAttribute();
    return attribute.isValid() && attribute.get(out, time);
}

bool Primvar::setIndices(const std::vector<std::int32_t>& indices) const
{
    const Attribute attribute =
        schemaAttribute(attribute_.prim(), attribute_.name().str() + std::string(kIndicesSuffix), "int[]");
    return attribute.set(Value(indices));
}

bool isPrimvarName(std::string_view name)
{
    return name.size() > kPrimvarPrefix.size() && name.substr(0, kPrimvarPrefix.size()) == kPrimvarPrefix &&
           !endsWith(name, kIndicesSuffix);
}

Primvar primvar(const Prim& prim, std::string_view name)
{
    return Primvar(prim.attribute(std::string(kPrimvarPrefix) + std::string(name)));
}

Primvar createPrimvar(const Prim& prim, std::string_view name, std::string_view typeName,
                      std::string_view interpolation, int elementSize)
{
    Primvar created(schemaAttribute(prim, std::string(kPrimvarPrefix) + std::string(name), typeName));
    if (created.isValid() && !interpolation.empty())
        created.setInterpolation(interpolation);
    if (created.isValid() && elementSize > 0)
        created.setElementSize(elementSize);
    return created;
}

std::vector<Primvar> primvars(const Prim& prim)
{
    std::vector<Primvar> found;
    for (const Token& name : prim.propertyNames()) {
        if (!isPrimvarName(name.str()))
            continue;
        Attribute attribute = prim.attribute(name.str());
        if (attribute.isValid())
            found.emplace_back(std::move(attribute));
    }
    return found;
}

Attribute normalsAttribute(const Prim& prim)
{
    const Primvar normals = primvar(prim, "normals");
    return normals.isValid() ? normals.attribute() : prim.attribute("normals");
}

Prim defineMesh(Stage& stage, const Path& path) { return defineTyped(stage, path, "Mesh"); }

Attribute faceVertexCountsAttribute(const Prim& mesh) { return schemaAttribute(mesh, "faceVertexCounts", "int[]"); }

Attribute faceVertexIndicesAttribute(const Prim& mesh) { return schemaAttribute(mesh, "faceVertexIndices", "int[]"); }

Attribute pointsAttribute(const Prim& mesh) { return schemaAttribute(mesh, "points", "point3f[]"); }

Attribute meshNormalsAttribute(const Prim& mesh) { return schemaAttribute(mesh, "normals", "normal3f[]"); }

Attribute subdivisionSchemeAttribute(const Prim& mesh)
{
    return schemaAttribute(mesh, "subdivisionScheme", "token", Variability::Uniform);
}

Attribute doubleSidedAttribute(const Prim& mesh)
{
    return schemaAttribute(mesh, "doubleSided", "bool", Variability::Uniform);
}

Attribute orientationAttribute(const Prim& mesh)
{
    return schemaAttribute(mesh, "orientation", "token", Variability::Uniform);
}

Token subdivisionScheme(const Prim& mesh) { return tokenOr(mesh.attribute("subdivisionScheme"), "catmullClark"); }

bool doubleSided(const Prim& mesh)
{
    bool value = false;
    const Attribute attribute = mesh.attribute("doubleSided");
    return attribute.isValid() && attribute.get(value) && value;
}

Token orientation(const Prim& mesh) { return tokenOr(mesh.attribute("orientation"), "rightHanded"); }

Prim defineXform(Stage& stage, const Path& path) { return defineTyped(stage, path, "Xform"); }

Prim defineScope(Stage& stage, const Path& path) { return defineTyped(stage, path, "Scope"); }

Prim defineGeomSubset(const Prim& parent, std::string_view name, const std::vector<std::int32_t>& indices,
                      std::string_view elementType, std::string_view familyName)
{
    if (!parent.isValid() || !parent.stage())
        return {};
    const Path path = parent.path().appendChild(name);
    if (path.isEmpty())
        return {};
    Prim subset = defineTyped(*parent.stage(), path, "GeomSubset");
    if (!subset.isValid())
        return {};
    schemaAttribute(subset, "elementType", "token", Variability::Uniform).set(Value(Token(elementType)));
    schemaAttribute(subset, "indices", "int[]").set(Value(indices));
    if (!familyName.empty())
        schemaAttribute(subset, "familyName", "token", Variability::Uniform).set(Value(Token(familyName)));
    return subset;
}

std::vector<Prim> geomSubsets(const Prim& prim)
{
    std::vector<Prim> subsets;
    for (Prim& child : prim.children())
        if (child.typeName() == Token("GeomSubset"))
            subsets.push_back(std::move(child));
    return subsets;
}

Token subsetElementType(const Prim& subset) { return tokenOr(subset.attribute("elementType"), "face"); }

Token subsetFamilyName(const Prim& subset) { return tokenOr(subset.attribute("familyName"), ""); }

std::vector<std::int32_t> subsetIndices(const Prim& subset)
{
    std::vector<std::int32_t> indices;
    const Attribute attribute = subset.attribute("indices");
    if (attribute.isValid())
        attribute.get(indices);
    return indices;
}

bool addInternalReference(const Prim& prim, const Path& target)
{
    return prim.addReference(Reference{std::string(), target, LayerOffset{}});
}

} // namespace qvnusd
