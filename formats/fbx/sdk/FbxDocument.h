#pragma once

// The document of an FBX file over its record tree: objects with their property tables,
// connections indexed both ways, the global settings and the header's scene information.
// Definitions are rebuilt from the objects when a document is written; the templates read
// from a file stay as the fallback of the objects' properties.

#include "formats/fbx/sdk/FbxPropertyTable.h"
#include "formats/fbx/sdk/FbxTreeIo.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qvnfbx {

// The id of the scene root in connections.
inline constexpr std::int64_t kSceneRootId = 0;

struct Object {
    std::int64_t id = 0;
    std::string className; // the class of the object's name ("Model", "NodeAttribute" …)
    std::string subclass;  // the third value of the record ("Mesh", "Null", "Clip" …)
    std::string name;
    PropertyTable properties;
    // The object's record: its name is the object type ("Model", "Geometry", "Video" …); its
    // children are the nested records other than Properties70 ("Vertices", "Content" …). Its
    // values are made from the fields above when written.
    Element element;
};

struct Connection {
    Connection() = default;
    Connection(std::string connectionKind, std::int64_t childId, std::int64_t parentId, std::string parentProperty = {},
               std::string childPropertyName = {})
        : kind(std::move(connectionKind)), child(childId), parent(parentId), property(std::move(parentProperty)),
          childProperty(std::move(childPropertyName))
    {
    }

    std::string kind; // "OO" or "OP" (also "PO", "PP" as read)
    std::int64_t child = 0;
    std::int64_t parent = 0;
    std::string property; // the parent's property, for "OP" and "PP"
    // The child's property, for "PO" and "PP": a property connected to an object or to another
    // property (a stereo camera's, for instance). The scene does not use these.
    std::string childProperty;
    bool operator==(const Connection&) const = default;

    bool fromProperty() const { return kind == "PO" || kind == "PP"; }
};

// The GlobalSettings values with their defaults when absent.
struct GlobalSettingsValues {
    int upAxis = 1;
    int upAxisSign = 1;
    int frontAxis = 2;
    int frontAxisSign = 1;
    int coordAxis = 0;
    int coordAxisSign = 1;
    double unitScaleFactor = 1.0;
    int timeMode = 0;
    double customFrameRate = -1.0;
    std::int64_t timeSpanStart = 0;
    std::int64_t timeSpanStop = 46186158000; // one second in FBX time units
};

// A template of Definitions: the class it is named for ("FbxNode") and its properties.
struct PropertyTemplate {
    std::string name;
    std::shared_ptr<const PropertyTable> properties;
};

class Document {
public:
    // The version the file had (written files take the writer's version).
    std::uint32_t version = kBinaryWriteVersion;

    // The properties of GlobalSettings and of the header's SceneInfo.
    PropertyTable globalSettings;
    PropertyTable sceneInfo;

    // Top-level records the document does not model (FileId, CreationTime, Creator,
    // Documents, References, Takes, unknown ones), kept in file order and written back.
    std::vector<Element> otherRecords;

    // Templates of Definitions by object type ("Model" → "FbxNode" …).
    std::map<std::string, PropertyTemplate> templates;
    // The object counts of a 7.x file's Definitions by object type, as read (not rebuilt).
    std::map<std::string, std::int64_t> definedCounts;
    // Connection records that could not be read, each a text saying which and why; the
    // document holds the others.
    std::vector<std::string> unreadableConnections;

    const std::vector<Object>& objects() const { return objects_; }
    const std::vector<Connection>& connections() const { return connections_; }

    // The object of an id, or null.
    const Object* findObject(std::int64_t id) const;
    Object* findObject(std::int64_t id);

    // Adds an object; an object of the same id is replaced. Its properties fall back to the
    // template of its type when there is one.
    Object& addObject(Object object);

    void connect(Connection connection);

    // Connections whose child (source) is the id, and those whose parent (destination) is the id,
    // in document order; the second only those to that property ("" for object connections).
    std::vector<const Connection*> connectionsFrom(std::int64_t child) const;
    std::vector<const Connection*> connectionsTo(std::int64_t parent) const;
    std::vector<const Connection*> connectionsTo(std::int64_t parent, std::string_view property) const;

    GlobalSettingsValues globalSettingsValues() const;

    // "LastSaved|ApplicationName" and "LastSaved|ApplicationVersion" of SceneInfo; empty when
    // absent.
    std::string applicationName() const;
    std::string applicationVersion() const;

    // The embedded bytes of a Video object's "Content", or null.
    static const RawBytes* videoContent(const Object& video);
    // "FileName" and "RelativeFilename" of a Texture (or Video) object; empty when absent.
    static std::string textureFileName(const Object& texture);
    static std::string textureRelativeFilename(const Object& texture);

    // Object types of which the document holds fewer objects than definedCounts says, each a
    // text with both numbers ("GlobalSettings", a top-level record, aside).
    std::vector<std::string> missingObjects() const;

    // The document of a tree; a failure with a status text for an object record whose values
    // are not of the expected types (a connection record of that kind is kept in
    // unreadableConnections, and the others are read).
    static qvn::Result fromTree(const Element& root, Document& out);
    // The same, taking the tree's records and arrays over instead of copying them.
    static qvn::Result fromTree(Element&& root, Document& out);
    // The tree of the document, with Definitions rebuilt from the objects.
    Element toTree() const;

private:
    static qvn::Result takeTree(Element&& root, Document& out);
    void indexConnection(std::size_t at);
    void attachTemplate(Object& object) const;

    std::vector<Object> objects_;
    std::unordered_map<std::int64_t, std::size_t> objectIndex_;
    std::vector<Connection> connections_;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> bySource_;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> byDestination_;
    std::unordered_map<std::string, std::vector<std::size_t>> byDestinationProperty_;
};

// Reads a file (binary or ASCII) into a document.
qvn::Result readDocumentFile(const std::string& path, Document& out, const ReadOptions& options = {});

// Writes a document in one encoding; a failed write or close is a failure.
qvn::Result writeDocumentFile(const std::string& path, const Document& document, Encoding encoding);

} // namespace qvnfbx
