#include "formats/fbx/sdk/FbxLegacyTree.h"

#include "formats/fbx/sdk/FbxAnimation.h"
#include "formats/fbx/sdk/FbxAsciiTypes.h"
#include "formats/fbx/sdk/FbxObjectName.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace qvnfbx {

namespace {

// The key of an object name in either encoding's form: "Class::Name".
std::string nameKey(std::string_view text)
{
    return text.find(kBinaryNameSeparator) != std::string_view::npos ? asciiObjectName(text) : std::string(text);
}

// Class and name of a key; a key without "::" is all name.
ObjectName splitKey(std::string_view key)
{
    const std::size_t at = key.find(kAsciiNameSeparator);
    if (at == std::string_view::npos)
        return {std::string(key), {}};
    return {std::string(key.substr(at + kAsciiNameSeparator.size())), std::string(key.substr(0, at))};
}

const std::string* textAt(const Element& record, std::size_t i)
{
    return record.value(i) ? stringOf(*record.value(i)) : nullptr;
}

// Properties60 ("Property: name, type, flags, values…") as Properties70 ("P: name, type,
// label, flags, values…"; 6.x has no labels). 6.x lists the children of a compound
// ("3dsMax|Parameters|base_color") without the compounds themselves, which 7.x has; they
// are added in front of their first child.
Element properties70Of(const Element& properties60)
{
    Element out{"Properties70", {}, {}};
    std::set<std::string> names;
    for (const Element& p : properties60.children)
        if (p.name == "Property" && p.value(0) && stringOf(p.values[0]))
            names.insert(*stringOf(p.values[0]));
    for (const Element& p : properties60.children) {
        if (p.name != "Property" || p.values.size() < 3 || !stringOf(p.values[0]) || !stringOf(p.values[1]) ||
            !stringOf(p.values[2]))
            continue;
        const std::string& name = *stringOf(p.values[0]);
        for (std::size_t bar = name.find('|'); bar != std::string::npos; bar = name.find('|', bar + 1))
            if (names.insert(name.substr(0, bar)).second)
                out.add("P", {name.substr(0, bar), std::string("Compound"), std::string(), std::string()});
        Element& converted = out.add("P", {p.values[0], p.values[1], std::string(), p.values[2]});
        converted.values.insert(converted.values.end(), p.values.begin() + 3, p.values.end());
    }
    return out;
}

// Replaces every Properties60 child of a record by its Properties70 form.
void convertProperties(Element& record)
{
    for (Element& child : record.children)
        if (child.name == "Properties60")
            child = properties70Of(child);
}

template <typename T>
bool fillArray(const std::vector<Value>& values, std::vector<T>& out)
{
    out.reserve(values.size());
    for (const Value& v : values) {
        if constexpr (std::is_floating_point_v<T>) {
            const auto x = numberOf(v);
            if (!x)
                return false;
            out.push_back(static_cast<T>(*x));
        } else {
            const auto x = integerOf(v);
            if (!x || *x < std::numeric_limits<T>::min() || *x > std::numeric_limits<T>::max())
                return false;
            out.push_back(static_cast<T>(*x));
        }
    }
    return true;
}

// 6.x ASCII files write arrays as plain value lists ("Vertices: 0,1,2,…"); records whose name
// fixes an array type get one array value, as the binary encoding and 7.x have them. A list
// with a value that is no number of that type stays as it is (its reader then refuses it).
void gatherArrays(Element& record, int depth = 0)
{
    if (depth > kMaxNestingDepth)
        return;
    const char type = namedArrayType(record.name);
    if (type && !(record.values.size() == 1 && isArray(record.values[0]))) {
        Value array;
        bool ok = false;
        switch (type) {
        case 'd': ok = fillArray(record.values, array.emplace<std::vector<double>>()); break;
        case 'f': ok = fillArray(record.values, array.emplace<std::vector<float>>()); break;
        case 'i': ok = fillArray(record.values, array.emplace<std::vector<std::int32_t>>()); break;
        case 'l': ok = fillArray(record.values, array.emplace<std::vector<std::int64_t>>()); break;
        default: break;
        }
        if (ok)
            record.values = {std::move(array)};
    }
    for (Element& child : record.children)
        gatherArrays(child, depth + 1);
}

// A numeric list value (array or, before gatherArrays, the values themselves) as int32s.
std::vector<std::int32_t> integersOf(const Element* record)
{
    std::vector<std::int32_t> out;
    if (!record)
        return out;
    if (record->values.size() == 1 && isArray(record->values[0]))
        copyAsInt32(record->values[0], out);
    else
        fillArray(record->values, out);
    return out;
}

struct Link {
    std::string kind;
    std::int64_t child = 0;
    std::int64_t parent = 0;
};

class LegacyUpgrade {
public:
    explicit LegacyUpgrade(Element& root) : root_(root) {}

    void run()
    {
        // Records the upgrade adds to are created first, so that pointers into the top level
        // stay valid.
        if (!root_.child("FBXHeaderExtension"))
            root_.children.insert(root_.children.begin(), Element{"FBXHeaderExtension", {}, {}});
        if (!root_.child("Connections"))
            root_.add("Connections");
        Element* objects = root_.child("Objects");
        if (objects)
            upgradeObjects(*objects);
        if (Element* connections = root_.child("Connections"))
            upgradeConnections(*connections);
        if (objects)
            connectLayerTextures();
        if (Element* takes = root_.child("Takes"); takes && objects)
            upgradeTakes(*takes, *objects);
        if (!settings_.name.empty())
            root_.children.push_back(std::move(settings_));
    }

private:
    // The id of a new object. 6.x names objects instead of numbering them, and some writers
    // give two objects the same name: each object gets an id of its own, and the connections
    // that name them are shared out below.
    std::int64_t idOf(const std::string& key)
    {
        const auto [it, added] = ids_.emplace(key, nextId_);
        if (added)
            return nextId_++;
        std::vector<std::int64_t>& shared = sharedIds_[key];
        if (shared.empty())
            shared.push_back(it->second);
        shared.push_back(freshId());
        return shared.back();
    }

    // The object of a known name that its uses-th mention means: the first mention the first
    // object of the name and so on, the last object for every mention beyond.
    std::int64_t mentionedId(const std::string& key, std::size_t uses) const
    {
        const auto shared = sharedIds_.find(key);
        if (shared == sharedIds_.end())
            return ids_.at(key);
        return shared->second[std::min(uses, shared->second.size() - 1)];
    }

    std::int64_t freshId() { return nextId_++; }

    void upgradeObjects(Element& objects)
    {
        std::vector<Element> upgraded;
        upgraded.reserve(objects.children.size());
        for (Element& record : objects.children) {
            if (record.name == "GlobalSettings") {
                convertProperties(record);
                settings_ = std::move(record);
                continue;
            }
            if (record.name == "SceneInfo") {
                moveSceneInfo(std::move(record));
                continue;
            }
            const std::string* joined = textAt(record, 0);
            if (!joined) {
                upgraded.push_back(std::move(record)); // the document reader reports it
                continue;
            }
            const std::string key = nameKey(*joined);
            const ObjectName name = splitKey(key);
            const std::string* subclassText = textAt(record, 1);
            const std::string subclass = subclassText ? *subclassText : std::string();
            const std::int64_t id = idOf(key);
            convertProperties(record);
            gatherArrays(record);
            record.values = {id, joinObjectName(name.name, name.className.empty() ? record.name : name.className),
                             subclass};
            if (record.name == "Model" && record.child("Vertices")) {
                upgraded.push_back(splitGeometry(record, id, name.name));
            } else if (record.name == "Model" && !subclass.empty() && subclass != "Mesh") {
                // The node attribute (camera, light, null, bone) of 7.x lives in the model.
                const std::int64_t attribute = freshId();
                upgraded.push_back(
                    Element{"NodeAttribute", {attribute, joinObjectName(name.name, "NodeAttribute"), subclass}, {}});
                extraConnections_.push_back({"OO", attribute, id});
            }
            if (record.name == "Model")
                models_[id] = upgraded.size();
            upgraded.push_back(std::move(record));
        }
        objects.children = std::move(upgraded);
    }

    // The geometry records of a mesh model become a Geometry object connected to it.
    Element splitGeometry(Element& model, std::int64_t modelId, const std::string& name)
    {
        const std::int64_t id = freshId();
        Element geometry{"Geometry", {id, joinObjectName(name, "Geometry"), std::string("Mesh")}, {}};
        std::vector<Element> kept;
        for (Element& child : model.children) {
            if (child.name == "Properties70" || child.name == "Version")
                kept.push_back(std::move(child));
            else
                geometry.children.push_back(std::move(child));
        }
        model.children = std::move(kept);
        geometryOfModel_[modelId] = id;
        extraConnections_.push_back({"OO", id, modelId});
        return geometry;
    }

    void moveSceneInfo(Element record)
    {
        convertProperties(record);
        const std::string* joined = textAt(record, 0);
        const ObjectName name = splitKey(joined ? nameKey(*joined) : std::string("SceneInfo::GlobalInfo"));
        record.values = {joinObjectName(name.name, "SceneInfo"), std::string("UserData")};
        Element* header = root_.child("FBXHeaderExtension");
        std::erase_if(header->children, [](const Element& e) { return e.name == "SceneInfo"; });
        header->children.push_back(std::move(record));
    }

    void upgradeConnections(Element& connections)
    {
        std::vector<Element> upgraded;
        for (const Link& c : extraConnections_)
            upgraded.push_back(Element{"C", {c.kind, c.child, c.parent}, {}});
        for (const Element& record : connections.children) {
            const std::string* kind = textAt(record, 0);
            const std::string* child = textAt(record, 1);
            const std::string* parent = textAt(record, 2);
            if (record.name != "Connect" || !kind || !child || !parent)
                continue;
            const std::string childKey = nameKey(*child), parentKey = nameKey(*parent);
            if (!ids_.count(childKey) || (parentKey != "Model::Scene" && !ids_.count(parentKey)))
                continue;
            // The n-th connection of a shared name's child places its n-th object; a connection
            // repeated with a shared parent name (a material on each of two models of one name)
            // reaches one of its objects after the other.
            const std::int64_t childId = mentionedId(childKey, childUses_[childKey]++);
            std::int64_t parentId =
                parentKey == "Model::Scene"
                    ? 0
                    : mentionedId(parentKey, parentUses_[*kind + '\n' + childKey + '\n' + parentKey]++);
            // Deformers hang on the mesh model in 6.x and on its geometry in 7.x.
            if (splitKey(childKey).className == "Deformer")
                if (const auto geometry = geometryOfModel_.find(parentId); geometry != geometryOfModel_.end())
                    parentId = geometry->second;
            Element converted{"C", {*kind, childId, parentId}, {}};
            if (const std::string* property = textAt(record, 3))
                converted.values.emplace_back(*property);
            if (splitKey(childKey).className == "Texture" && *kind == "OO" && models_.count(parentId))
                modelTextures_[parentId].push_back(childId);
            if (splitKey(childKey).className == "Material" && models_.count(parentId))
                modelMaterials_[parentId].push_back(childId);
            if (splitKey(childKey).className == "Texture" && *kind == "OP" && textAt(record, 3) &&
                *textAt(record, 3) == "DiffuseColor")
                texturedMaterials_.insert(parentId);
            upgraded.push_back(std::move(converted));
        }
        connections.children = std::move(upgraded);
        connectionsRecord_ = &connections;
    }

    const Element* geometryOf(std::int64_t model) const
    {
        const auto id = geometryOfModel_.find(model);
        if (id == geometryOfModel_.end())
            return nullptr;
        const Element* objects = root_.child("Objects");
        for (const Element& record : objects->children)
            if (record.name == "Geometry" && record.value(0) && integerOf(*record.value(0)) == id->second)
                return &record;
        return nullptr;
    }

    // 6.x attaches a model's textures to the model and says per polygon (or for all) which
    // texture shows, beside the material layer that says which material does: each material
    // gets, on its diffuse colour, the texture its polygons show.
    void connectLayerTextures()
    {
        for (const auto& [model, textures] : modelTextures_) {
            const auto materialsOf = modelMaterials_.find(model);
            if (materialsOf == modelMaterials_.end() || textures.empty())
                continue;
            const std::vector<std::int64_t>& materials = materialsOf->second;
            std::vector<std::int32_t> textureIds, materialIds;
            bool texturesPerPolygon = false, materialsPerPolygon = false;
            if (const Element* geometry = geometryOf(model)) {
                if (const Element* layer = geometry->child("LayerElementTexture")) {
                    textureIds = integersOf(layer->child("TextureId"));
                    const Element* mapping = layer->child("MappingInformationType");
                    texturesPerPolygon = mapping && textAt(*mapping, 0) && *textAt(*mapping, 0) == "ByPolygon";
                }
                if (const Element* layer = geometry->child("LayerElementMaterial")) {
                    materialIds = integersOf(layer->child("Materials"));
                    const Element* mapping = layer->child("MappingInformationType");
                    materialsPerPolygon = mapping && textAt(*mapping, 0) && *textAt(*mapping, 0) == "ByPolygon";
                }
            }
            if (textureIds.empty())
                textureIds.push_back(0);
            if (materialIds.empty())
                materialIds.push_back(0);
            const std::size_t polygons = std::max(texturesPerPolygon ? textureIds.size() : std::size_t{1},
                                                  materialsPerPolygon ? materialIds.size() : std::size_t{1});
            std::map<std::int64_t, std::int64_t> chosen;
            for (std::size_t p = 0; p < polygons; ++p) {
                const std::int32_t t = textureIds[texturesPerPolygon && p < textureIds.size() ? p : 0];
                const std::int32_t m = materialIds[materialsPerPolygon && p < materialIds.size() ? p : 0];
                if (t < 0 || static_cast<std::size_t>(t) >= textures.size() || m < 0 ||
                    static_cast<std::size_t>(m) >= materials.size())
                    continue;
                chosen.emplace(materials[static_cast<std::size_t>(m)], textures[static_cast<std::size_t>(t)]);
            }
            for (const auto& [material, texture] : chosen)
                if (texturedMaterials_.insert(material).second)
                    connectionsRecord_->add("C", {std::string("OP"), texture, material, std::string("DiffuseColor")});
        }
    }

    // A key list: time, value, interpolation letter, then data of that interpolation, key after
    // key. A key starts where an integer time and a value are followed by an upper-case
    // interpolation letter (C, L, U or T; data letters are lower case). Both encodings give
    // the letters as texts, except T, which they read as a boolean.
    static void readKeys(const Element& channel, std::vector<std::int64_t>& times, std::vector<float>& values,
                         std::vector<std::int32_t>& flags)
    {
        const Element* keys = channel.child("Key");
        if (!keys)
            return;
        const std::vector<Value>& v = keys->values;
        for (std::size_t i = 0; i + 2 < v.size(); ++i) {
            const bool timeType =
                std::holds_alternative<std::int32_t>(v[i]) || std::holds_alternative<std::int64_t>(v[i]);
            const auto time = integerOf(v[i]);
            const auto value = numberOf(v[i + 1]);
            if (!timeType || !time || !value || std::holds_alternative<bool>(v[i + 1]))
                continue;
            std::int32_t flag = 0;
            if (const std::string* letter = stringOf(v[i + 2])) {
                if (*letter == "C")
                    flag = kKeyFlagConstant;
                else if (*letter == "L")
                    flag = kKeyFlagLinear;
                else if (*letter == "U")
                    flag = kKeyFlagCubic;
                else
                    continue;
            } else if (std::holds_alternative<bool>(v[i + 2])) {
                flag = kKeyFlagCubic; // "T" (TCB)
            } else {
                continue;
            }
            if (!times.empty() && *time <= times.back())
                continue;
            times.push_back(*time);
            values.push_back(static_cast<float>(*value));
            flags.push_back(flag);
            i += 2;
        }
    }

    Element curveOf(const Element& channel, double defaultValue)
    {
        std::vector<std::int64_t> times;
        std::vector<float> values;
        std::vector<std::int32_t> flags;
        readKeys(channel, times, values, flags);
        Element curve{"AnimationCurve", {freshId(), joinObjectName("", "AnimCurve"), std::string()}, {}};
        curve.add("Default", {defaultValue});
        curve.add("KeyVer", {std::int32_t{4009}});
        curve.add("KeyTime", {times});
        curve.add("KeyValueFloat", {values});
        curve.add("KeyAttrFlags", {flags});
        curve.add("KeyAttrRefCount", {std::vector<std::int32_t>(flags.size(), 1)});
        return curve;
    }

    static const Element* namedChannel(const Element& parent, std::string_view name)
    {
        for (const Element& child : parent.children)
            if (child.name == "Channel" && textAt(child, 0) && *textAt(child, 0) == name)
                return &child;
        return nullptr;
    }

    // Takes become animation stacks with one layer; each node's translation, rotation and
    // scaling channels become curve nodes with one curve per keyed axis.
    void upgradeTakes(Element& takes, Element& objects)
    {
        for (const Element& take : takes.children) {
            const std::string* takeName = textAt(take, 0);
            if (take.name != "Take" || !takeName)
                continue;
            const std::int64_t stack = freshId();
            Element stackRecord{"AnimationStack", {stack, joinObjectName(*takeName, "AnimStack"), std::string()}, {}};
            if (const Element* local = take.child("LocalTime"); local && local->values.size() == 2) {
                Element& properties = stackRecord.add("Properties70");
                properties.add("P", {std::string("LocalStart"), std::string("KTime"), std::string("Time"),
                                     std::string(), integerOf(local->values[0]).value_or(0)});
                properties.add("P", {std::string("LocalStop"), std::string("KTime"), std::string("Time"), std::string(),
                                     integerOf(local->values[1]).value_or(0)});
            }
            objects.children.push_back(std::move(stackRecord));
            const std::int64_t layer = freshId();
            objects.children.push_back(
                Element{"AnimationLayer", {layer, joinObjectName("BaseLayer", "AnimLayer"), std::string()}, {}});
            connectionsRecord_->add("C", {std::string("OO"), layer, stack});
            std::map<std::string, std::size_t> modelUses; // the n-th entry of a shared name keys its n-th model
            for (const Element& target : take.children) {
                const std::string* modelName = textAt(target, 0);
                if (target.name != "Model" || !modelName)
                    continue;
                const std::string key = nameKey(*modelName);
                const Element* transform = namedChannel(target, "Transform");
                if (!ids_.count(key) || !transform)
                    continue;
                const std::int64_t model = mentionedId(key, modelUses[key]++);
                static constexpr std::pair<const char*, const char*> kTracks[] = {
                    {"T", "Lcl Translation"}, {"R", "Lcl Rotation"}, {"S", "Lcl Scaling"}};
                for (const auto& [track, property] : kTracks) {
                    const Element* channel = namedChannel(*transform, track);
                    if (!channel)
                        continue;
                    addCurveNode(*channel, track, property, model, layer, objects);
                }
            }
        }
    }

    void addCurveNode(const Element& channel, const char* track, const char* property, std::int64_t model,
                      std::int64_t layer, Element& objects)
    {
        const std::int64_t node = freshId();
        Element curveNode{"AnimationCurveNode", {node, joinObjectName(track, "AnimCurveNode"), std::string()}, {}};
        Element& properties = curveNode.add("Properties70");
        std::vector<std::pair<Element, std::string>> curves;
        for (const char* axis : {"X", "Y", "Z"}) {
            const Element* axisChannel = namedChannel(channel, axis);
            const Element* defaultRecord = axisChannel ? axisChannel->child("Default") : nullptr;
            const double fallback = std::string_view(track) == "S" ? 1.0 : 0.0;
            const double value = defaultRecord && defaultRecord->value(0)
                                     ? numberOf(*defaultRecord->value(0)).value_or(fallback)
                                     : fallback;
            const std::string name = std::string("d|") + axis;
            properties.add("P", {name, std::string("Number"), std::string(), std::string("A"), value});
            if (axisChannel && axisChannel->child("Key"))
                curves.emplace_back(curveOf(*axisChannel, value), name);
        }
        if (curves.empty())
            return; // a channel without keys leaves the static property alone
        objects.children.push_back(std::move(curveNode));
        connectionsRecord_->add("C", {std::string("OO"), node, layer});
        connectionsRecord_->add("C", {std::string("OP"), node, model, std::string(property)});
        for (auto& [curve, name] : curves) {
            const std::int64_t curveId = *integerOf(curve.values[0]);
            objects.children.push_back(std::move(curve));
            connectionsRecord_->add("C", {std::string("OP"), curveId, node, name});
        }
    }

    Element& root_;
    std::int64_t nextId_ = 1;
    std::map<std::string, std::int64_t> ids_;                    // the first object of each name
    std::map<std::string, std::vector<std::int64_t>> sharedIds_; // every object of a name that several have
    std::map<std::string, std::size_t> childUses_;
    std::map<std::string, std::size_t> parentUses_;
    std::map<std::int64_t, std::int64_t> geometryOfModel_;
    std::map<std::int64_t, std::size_t> models_;
    std::map<std::int64_t, std::vector<std::int64_t>> modelTextures_;
    std::map<std::int64_t, std::vector<std::int64_t>> modelMaterials_;
    std::set<std::int64_t> texturedMaterials_;
    std::vector<Link> extraConnections_;
    Element* connectionsRecord_ = nullptr;
    Element settings_;
};

} // namespace

bool isLegacyTree(const Element& root)
{
    const Element* objects = root.child("Objects");
    if (!objects)
        return false;
    for (const Element& record : objects->children)
        if (record.value(0))
            return stringOf(*record.value(0)) != nullptr;
    return false;
}

void upgradeLegacyTree(Element& root) { LegacyUpgrade(root).run(); }

} // namespace qvnfbx
