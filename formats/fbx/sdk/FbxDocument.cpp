/*
 * Turns a tree of FBX records into a Document and back, and wraps both directions in file reading
 * and writing. Both fromTree overloads end in takeTree, which fills a local document record by
 * record and moves it into the caller's only once everything has been read. Objects and
 * connections lie in vectors, and the hash maps beside them hold positions in those vectors, so
 * additions have to go through addObject and connect. toTree is the reverse path: it writes the
 * records in a fixed order and counts Definitions afresh from the objects held.
 */
#include "formats/fbx/sdk/FbxDocument.h"

#include "core/Progress.h"
#include "formats/fbx/sdk/FbxGuard.h"
#include "formats/fbx/sdk/FbxLegacyTree.h"
#include "formats/fbx/sdk/FbxObjectName.h"

#include <algorithm>

namespace qvnfbx {

namespace {

// The top-level records a written file has in front of GlobalSettings, in this order.
constexpr std::string_view kLeadingRecords[] = {"FBXHeaderExtension", "FileId", "CreationTime", "Creator"};

// Lets toTree skip, among the other records, those it has already written at the front.
bool isLeadingRecord(std::string_view name)
{
    return std::find(std::begin(kLeadingRecords), std::end(kLeadingRecords), name) != std::end(kLeadingRecords);
}

// Parent 12 with property "DiffuseColor" gives "12/DiffuseColor", and with an empty property
// "12/". The id part has no slash of its own, so the first slash ends it and two different pairs
// cannot share a key.
std::string destinationKey(std::int64_t parent, std::string_view property)
{
    std::string key = std::to_string(parent);
    key += '/';
    key += property;
    return key;
}

// Null positions, meaning the id was not in the index, give an empty list. The pointers go into
// the given vector, so they hold only until a connection is added to it.
std::vector<const Connection*> pick(const std::vector<Connection>& all, const std::vector<std::size_t>* positions)
{
    std::vector<const Connection*> picked;
    if (positions) {
        picked.reserve(positions->size());
        for (const std::size_t at : *positions)
            picked.push_back(&all[at]);
    }
    return picked;
}

// A record without Properties70 is no failure: the table is reset to an empty one. Parse errors
// get the record's name in front, so the text tells which record was at fault.
qvn::Result readProperties(const Element& record, PropertyTable& out)
{
    const Element* properties70 = record.child("Properties70");
    if (!properties70) {
        out = PropertyTable{};
        return {};
    }
    std::string error;
    if (!PropertyTable::fromElement(*properties70, out, error))
        return qvn::Result::failure(record.name + ": " + error);
    return {};
}

// Takes the record apart: its name and nested records are moved into the object, so the caller
// must not use the record afterwards.
qvn::Result readObject(Element& record, Object& object)
{
    // The values stand in the order id, name with class, subclass. An id of a non-integral type
    // counts as missing, while a missing subclass is accepted and becomes empty.
    const auto id = record.value(0) ? integerOf(*record.value(0)) : std::nullopt;
    const std::string* name = record.value(1) ? stringOf(*record.value(1)) : nullptr;
    if (!id || !name)
        return qvn::Result::failure("object record " + record.name + " without its id and name");
    object.id = *id;
    const ObjectName split = splitObjectName(*name);
    object.name = split.name;
    // A name that carries no class takes the record's own name as its class, so className is
    // filled either way.
    object.className = split.className.empty() ? record.name : split.className;
    const std::string* subclass = record.value(2) ? stringOf(*record.value(2)) : nullptr;
    object.subclass = subclass ? *subclass : std::string();
    // This has to come before record.name is moved away below, because readProperties puts that
    // name into its error text.
    qvn::Result properties = readProperties(record, object.properties);
    if (!properties.ok())
        return properties;
    object.element.name = std::move(record.name);
    object.element.children.reserve(record.children.size());
    for (Element& child : record.children) {
        // The property table is already in object.properties and toTree writes it from there;
        // keeping the record here too would write it twice.
        if (child.name != "Properties70")
            object.element.children.push_back(std::move(child));
    }
    return {};
}

qvn::Result readConnection(const Element& record, Connection& connection)
{
    // "OO" and "OP": child, parent[, parent property]; "PO" and "PP" name the child's property
    // after the child: child, child property, parent[, parent property].
    const std::string* kind = record.value(0) ? stringOf(*record.value(0)) : nullptr;
    const bool fromProperty = kind && (*kind == "PO" || *kind == "PP");
    // For {"PO", 5, "Visibility", 9} the parent 9 is at index 3; for {"OP", 5, 9, "DiffuseColor"}
    // it is at index 2. The parent's property follows the parent directly in both layouts.
    const std::size_t parentAt = fromProperty ? 3 : 2;
    const auto child = record.value(1) ? integerOf(*record.value(1)) : std::nullopt;
    const auto parent = record.value(parentAt) ? integerOf(*record.value(parentAt)) : std::nullopt;
    if (!kind || !child || !parent)
        return qvn::Result::failure("connection without its kind, child and parent");
    connection.kind = *kind;
    connection.child = *child;
    connection.parent = *parent;
    if (fromProperty) {
        // Index 2 needs no null check here: the parent has already been read from index 3, so the
        // value before it exists.
        const std::string* childProperty = stringOf(*record.value(2));
        if (!childProperty)
            return qvn::Result::failure("property connection without its property");
        connection.childProperty = *childProperty;
    }
    const std::string* property = record.value(parentAt + 1) ? stringOf(*record.value(parentAt + 1)) : nullptr;
    // Only a missing property or one that is not a string is refused for these two kinds. Other
    // kinds may go without one, and a kind outside the four known ones is kept as read.
    if ((connection.kind == "OP" || connection.kind == "PP") && !property)
        return qvn::Result::failure("property connection without its property");
    connection.property = property ? *property : std::string();
    return {};
}

// Collects a count and a template for each object type. The two are independent, so a type can
// have either one alone, and when a type is listed twice the later entry overwrites the earlier.
qvn::Result readDefinitions(const Element& definitions, std::map<std::string, PropertyTemplate>& templates,
                            std::map<std::string, std::int64_t>& counts)
{
    for (const Element& type : definitions.children) {
        const std::string* typeName = type.value(0) ? stringOf(*type.value(0)) : nullptr;
        // This runs before the template check below, so that types without a template still get
        // their count.
        if (type.name == "ObjectType" && typeName)
            if (const Element* count = type.child("Count"); count && count->value(0))
                if (const auto n = integerOf(*count->value(0)))
                    counts[*typeName] = *n;
        const Element* templateRecord = type.child("PropertyTemplate");
        if (type.name != "ObjectType" || !typeName || !templateRecord)
            continue;
        const std::string* templateName = templateRecord->value(0) ? stringOf(*templateRecord->value(0)) : nullptr;
        // The table is held by shared pointer because attachTemplate hands the same one to the
        // objects of that type.
        auto table = std::make_shared<PropertyTable>();
        qvn::Result read = readProperties(*templateRecord, *table);
        if (!read.ok())
            return read;
        templates[*typeName] = PropertyTemplate{templateName ? *templateName : std::string(), std::move(table)};
    }
    return {};
}

// The header written when the document has none: versions, creator and the scene
// information that carries the application name and version.
Element defaultHeader(std::uint32_t version)
{
    Element header{"FBXHeaderExtension", {}, {}};
    header.add("FBXHeaderVersion", {std::int32_t{1003}});
    header.add("FBXVersion", {static_cast<std::int32_t>(version)});
    header.add("Creator", {std::string("qvne")});
    return header;
}

// A bare record without properties; headerWithSceneInfo appends the Properties70 after it.
Element sceneInfoRecord()
{
    Element info{"SceneInfo", {joinObjectName("GlobalInfo", "SceneInfo"), std::string("UserData")}, {}};
    info.add("Type", {std::string("UserData")});
    info.add("Version", {std::int32_t{100}});
    return info;
}

// A header whose SceneInfo holds the document's scene information.
Element headerWithSceneInfo(Element header, const PropertyTable& sceneInfo)
{
    // With nothing to store, the header passes through unchanged, along with any SceneInfo it
    // already has.
    if (sceneInfo.empty())
        return header;
    Element* info = header.child("SceneInfo");
    if (!info) {
        header.children.push_back(sceneInfoRecord());
        // The address is taken after the push, from the record as it now lies in the vector.
        info = &header.children.back();
    }
    auto& children = info->children;
    // Old properties go first, so that the document's table replaces them instead of standing as a
    // second Properties70. The other children of SceneInfo stay.
    children.erase(
        std::remove_if(children.begin(), children.end(), [](const Element& e) { return e.name == "Properties70"; }),
        children.end());
    children.push_back(sceneInfo.toElement());
    return header;
}

// The final return is meant for "Creator" alone. Names come from kLeadingRecords, so a name added
// to that list needs a branch here or it will be written as a Creator record.
Element defaultLeadingRecord(std::string_view name, std::uint32_t version)
{
    if (name == "FBXHeaderExtension")
        return defaultHeader(version);
    if (name == "FileId") {
        // A fixed id keeps written files reproducible.
        RawBytes id{{0x71, 0x76, 0x6e, 0x65, 0x2d, 0x66, 0x62, 0x78, 0x2d, 0x66, 0x69, 0x6c, 0x65, 0x2d, 0x69, 0x64}};
        return Element{"FileId", {std::move(id)}, {}};
    }
    // The time is a constant too, so that two writes of one document do not differ by the clock.
    if (name == "CreationTime")
        return Element{"CreationTime", {std::string("1970-01-01 10:00:00:000")}, {}};
    return Element{"Creator", {std::string("qvne")}, {}};
}

// Objects of types Model, Geometry, Model give the entries Model 2 and Geometry 1 and a total
// Count of 4. Only types that have an object get an entry, so a template read for an unused type
// is not written.
Element definitionsRecord(const std::vector<Object>& objects, const std::map<std::string, PropertyTemplate>& templates)
{
    // A vector of pairs keeps the types in the order in which they first appear among the objects,
    // which a map would not.
    std::vector<std::pair<std::string, std::int32_t>> counts;
    for (const Object& object : objects) {
        auto it =
            std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == object.element.name; });
        if (it == counts.end())
            counts.emplace_back(object.element.name, 1);
        else
            ++it->second;
    }
    Element definitions{"Definitions", {}, {}};
    definitions.add("Version", {std::int32_t{100}});
    // The extra one stands for GlobalSettings, which has its own entry below but is not among the
    // objects.
    definitions.add("Count", {static_cast<std::int32_t>(objects.size() + 1)});
    Element& global = definitions.add("ObjectType", {std::string("GlobalSettings")});
    // Each entry is finished before the next one is added, since another add may reallocate the
    // children and leave this reference dangling.
    global.add("Count", {std::int32_t{1}});
    for (const auto& [type, count] : counts) {
        Element& entry = definitions.add("ObjectType", {type});
        entry.add("Count", {count});
        const auto it = templates.find(type);
        if (it != templates.end() && it->second.properties) {
            Element& record = entry.add("PropertyTemplate", {it->second.name});
            record.children.push_back(it->second.properties->toElement());
        }
    }
    return definitions;
}

} // namespace

// The result points into objects_ and may dangle once addObject appends another object.
const Object* Document::findObject(std::int64_t id) const
{
    const auto it = objectIndex_.find(id);
    return it == objectIndex_.end() ? nullptr : &objects_[it->second];
}

// Casting const away is allowed here, as this overload is called on a document that is not const.
Object* Document::findObject(std::int64_t id)
{
    return const_cast<Object*>(static_cast<const Document&>(*this).findObject(id));
}

// A type without a template gets null, which also drops one set earlier. The lookup uses the
// record's name, not className.
void Document::attachTemplate(Object& object) const
{
    const auto it = templates.find(object.element.name);
    object.properties.setTemplate(it == templates.end() ? nullptr : it->second.properties);
}

// A replaced object keeps its position, so the index and the order of writing stay as they were;
// connections of that id are left alone. The returned reference holds until the next append.
Object& Document::addObject(Object object)
{
    attachTemplate(object);
    const auto it = objectIndex_.find(object.id);
    if (it != objectIndex_.end()) {
        objects_[it->second] = std::move(object);
        return objects_[it->second];
    }
    // The size before the push is the position the new object is about to take.
    objectIndex_.emplace(object.id, objects_.size());
    objects_.push_back(std::move(object));
    return objects_.back();
}

// Positions are stored rather than pointers, because they stay right when connections_ grows. Each
// list is in document order, as new positions are only appended.
void Document::indexConnection(std::size_t at)
{
    const Connection& c = connections_[at];
    bySource_[c.child].push_back(at);
    byDestination_[c.parent].push_back(at);
    byDestinationProperty_[destinationKey(c.parent, c.property)].push_back(at);
}

// Neither end has to exist as an object, and duplicates are kept: the same connection added twice
// is found twice.
void Document::connect(Connection connection)
{
    connections_.push_back(std::move(connection));
    indexConnection(connections_.size() - 1);
}

std::vector<const Connection*> Document::connectionsFrom(std::int64_t child) const
{
    const auto it = bySource_.find(child);
    return pick(connections_, it == bySource_.end() ? nullptr : &it->second);
}

std::vector<const Connection*> Document::connectionsTo(std::int64_t parent) const
{
    const auto it = byDestination_.find(parent);
    return pick(connections_, it == byDestination_.end() ? nullptr : &it->second);
}

// With an empty property this finds the connections stored without one, and not all connections of
// the parent.
std::vector<const Connection*> Document::connectionsTo(std::int64_t parent, std::string_view property) const
{
    const auto it = byDestinationProperty_.find(destinationKey(parent, property));
    return pick(connections_, it == byDestinationProperty_.end() ? nullptr : &it->second);
}

// Starts from the defaults in GlobalSettingsValues and overwrites a field only when the table
// yields a value of the wanted kind.
GlobalSettingsValues Document::globalSettingsValues() const
{
    GlobalSettingsValues v;
    const auto integer = [this](const char* name, auto& field) {
        // The cast takes the type of the field passed in, so the one lambda serves both the int
        // fields and the 64-bit time spans.
        if (const auto value = globalSettings.integer(name))
            field = static_cast<std::decay_t<decltype(field)>>(*value);
    };
    const auto number = [this](const char* name, double& field) {
        if (const auto value = globalSettings.number(name))
            field = *value;
    };
    integer("UpAxis", v.upAxis);
    integer("UpAxisSign", v.upAxisSign);
    integer("FrontAxis", v.frontAxis);
    integer("FrontAxisSign", v.frontAxisSign);
    integer("CoordAxis", v.coordAxis);
    integer("CoordAxisSign", v.coordAxisSign);
    number("UnitScaleFactor", v.unitScaleFactor);
    integer("TimeMode", v.timeMode);
    number("CustomFrameRate", v.customFrameRate);
    integer("TimeSpanStart", v.timeSpanStart);
    integer("TimeSpanStop", v.timeSpanStop);
    return v;
}

std::string Document::applicationName() const
{
    const std::string* text = sceneInfo.text("LastSaved|ApplicationName");
    return text ? *text : std::string();
}

std::string Document::applicationVersion() const
{
    const std::string* text = sceneInfo.text("LastSaved|ApplicationVersion");
    return text ? *text : std::string();
}

// Null covers three cases: no Content record, one without values, and one whose first value is not
// raw bytes. The pointer refers into the video object, which must outlive it.
const RawBytes* Document::videoContent(const Object& video)
{
    const Element* content = video.element.child("Content");
    return content && content->value(0) ? std::get_if<RawBytes>(content->value(0)) : nullptr;
}

namespace {

// A missing record, an empty one and a first value that is not a string all read as empty text.
std::string childText(const Object& object, std::string_view name)
{
    const Element* record = object.element.child(name);
    const std::string* text = record && record->value(0) ? stringOf(*record->value(0)) : nullptr;
    return text ? *text : std::string();
}

} // namespace

// With 5 Models defined and 3 held, the text is "Definitions count 5 Model objects, the file holds
// 3". Holding more than defined is not reported. Records sharing an id count once, since addObject
// replaces, and a document from a legacy tree reports nothing because its definedCounts stay
// empty.
std::vector<std::string> Document::missingObjects() const
{
    std::map<std::string, std::int64_t> held;
    for (const Object& object : objects_)
        ++held[object.element.name];
    std::vector<std::string> missing;
    for (const auto& [type, count] : definedCounts) {
        if (type == "GlobalSettings")
            continue;
        const std::int64_t n = held.count(type) ? held.at(type) : 0;
        if (n < count)
            missing.push_back("Definitions count " + std::to_string(count) + " " + type + " objects, the file holds " +
                              std::to_string(n));
    }
    return missing;
}

std::string Document::textureFileName(const Object& texture) { return childText(texture, "FileName"); }

std::string Document::textureRelativeFilename(const Object& texture) { return childText(texture, "RelativeFilename"); }

qvn::Result Document::fromTree(const Element& root, Document& out)
{
    return guarded([&] {
        Element copy = root;
        // std::move picks the overload that takes the tree over; without it this would call itself
        // again. The copy is made inside the guarded call as well.
        return fromTree(std::move(copy), out);
    });
}

qvn::Result Document::fromTree(Element&& root, Document& out)
{
    return guarded([&] { return takeTree(std::move(root), out); });
}

qvn::Result Document::takeTree(Element&& root, Document& out)
{
    // 6.x files count their objects by other kinds than the 7.x records they become.
    const bool legacy = isLegacyTree(root);
    // The tree was tested before this step rewrites it, and the answer is needed again when
    // Definitions is read.
    if (legacy)
        upgradeLegacyTree(root);
    Document document;
    for (Element& record : root.children) {
        qvn::Result read;
        if (record.name == "GlobalSettings") {
            read = readProperties(record, document.globalSettings);
        } else if (record.name == "Definitions") {
            std::map<std::string, std::int64_t> counts;
            read = readDefinitions(record, document.templates, counts);
            if (!legacy)
                document.definedCounts = std::move(counts);
        } else if (record.name == "Objects") {
            for (Element& child : record.children) {
                Object object;
                read = readObject(child, object);
                // The break leaves only the loop over the objects; the failure stays in read and
                // is returned by the check after the branches.
                if (!read.ok())
                    break;
                document.addObject(std::move(object));
            }
        } else if (record.name == "Connections") {
            // A connection that cannot be read loses one link; the others still hold theirs,
            // so the reading goes on and the scene check names what is lost.
            std::size_t number = 0;
            for (const Element& child : record.children) {
                if (child.name != "C")
                    continue;
                // Counts the "C" records from 1, readable or not, so "connection 3" in a message
                // is the third such record of the file.
                ++number;
                Connection connection;
                if (const qvn::Result connected = readConnection(child, connection); !connected.ok())
                    document.unreadableConnections.push_back("connection " + std::to_string(number) + ": " +
                                                             connected.messageText());
                else
                    document.connect(std::move(connection));
            }
        } else {
            if (record.name == "FBXHeaderExtension") {
                const Element* info = record.child("SceneInfo");
                // The properties are read before the record is moved below. The header is also
                // kept whole in otherRecords, so its other contents are written back.
                if (info)
                    read = readProperties(*info, document.sceneInfo);
            }
            document.otherRecords.push_back(std::move(record));
        }
        if (!read.ok())
            return read;
    }
    // Templates come from Definitions, wherever it stands in the file.
    for (Object& object : document.objects_)
        document.attachTemplate(object);
    // Up to here out is untouched, so a failed read leaves the caller's document as it was. The
    // assignment replaces all of it, version included.
    out = std::move(document);
    return {};
}

// The order is: leading records, GlobalSettings, the remaining records in file order, Definitions,
// Objects, Connections and last Takes. The document itself is not changed.
Element Document::toTree() const
{
    Element root;
    for (const std::string_view name : kLeadingRecords) {
        const auto it =
            std::find_if(otherRecords.begin(), otherRecords.end(), [&](const Element& e) { return e.name == name; });
        // A record kept from the file wins over the default. Its copy is then changed for the
        // header, so otherRecords stays as read.
        Element record = it != otherRecords.end() ? *it : defaultLeadingRecord(name, version);
        if (name == "FBXHeaderExtension")
            record = headerWithSceneInfo(std::move(record), sceneInfo);
        root.children.push_back(std::move(record));
    }
    Element& global = root.add("GlobalSettings");
    global.add("Version", {std::int32_t{1000}});
    global.children.push_back(globalSettings.toElement());
    const Element* takes = nullptr;
    for (const Element& record : otherRecords) {
        // Takes is only remembered here, because it has to follow Connections at the end.
        if (record.name == "Takes")
            takes = &record;
        else if (!isLeadingRecord(record.name))
            root.children.push_back(record);
    }
    root.children.push_back(definitionsRecord(objects_, templates));
    Element& objects = root.add("Objects");
    objects.children.reserve(objects_.size());
    for (const Object& object : objects_) {
        qvnx::progressHeartbeat();
        const std::string& className = object.className.empty() ? object.element.name : object.className;
        // The values are laid out as readObject expects them: id, name joined with class,
        // subclass.
        Element record{object.element.name, {object.id, joinObjectName(object.name, className), object.subclass}, {}};
        record.children.reserve(object.element.children.size() + 1);
        // An empty table gets no Properties70, which readProperties turns back into an empty
        // table.
        if (!object.properties.empty())
            record.children.push_back(object.properties.toElement());
        record.children.insert(record.children.end(), object.element.children.begin(), object.element.children.end());
        objects.children.push_back(std::move(record));
    }
    Element& connections = root.add("Connections");
    for (const Connection& c : connections_) {
        Element& record = connections.add("C", {c.kind, c.child});
        // The child's property must go in before the parent, which gives the layout readConnection
        // expects: "PO", child, child property, parent.
        if (c.fromProperty())
            record.values.emplace_back(c.childProperty);
        record.values.emplace_back(c.parent);
        if (!c.property.empty())
            record.values.emplace_back(c.property);
    }
    if (takes)
        root.children.push_back(*takes);
    return root;
}

qvn::Result readDocumentFile(const std::string& path, Document& out, const ReadOptions& options)
{
    Element root;
    TreeReadResult info;
    qvn::Result read = readTreeFile(path, root, info, options);
    if (!read.ok())
        return read;
    read = Document::fromTree(std::move(root), out);
    // Set after fromTree, which replaces the whole document and would overwrite an earlier value.
    // If either step fails, out keeps its former contents.
    if (read.ok())
        out.version = info.version;
    return read;
}

qvn::Result writeDocumentFile(const std::string& path, const Document& document, Encoding encoding)
{
    // The complete tree is built in memory before the file writer is called, and both steps run
    // inside the guarded call.
    return guarded([&] { return writeTreeFile(path, document.toTree(), encoding); });
}

} // namespace qvnfbx
