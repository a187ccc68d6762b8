#include "formats/usd/lib/layer/Layer.h"

#include "core/Files.h"
#include "core/OutputFile.h"
#include "formats/usd/lib/layer/CrateReader.h"
#include "formats/usd/lib/layer/CrateWriter.h"
#include "formats/usd/lib/layer/PackagePath.h"
#include "formats/usd/lib/layer/UsdaReader.h"
#include "formats/usd/lib/layer/UsdaWriter.h"
#include "formats/usd/lib/layer/ZipReader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvnusd {
namespace {

constexpr std::string_view kUsdaMagic = "#usda ";
constexpr std::string_view kCrateMagic = "PXR-USDC";

template <class T>
void appendOnce(std::vector<T>& list, const T& item)
{
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

qvn::Result readFailure(const std::string& path, const std::string& what)
{
    return qvn::Result::failure("Cannot read USD layer '" + path + "': " + what);
}

qvn::Result writeFailure(const std::string& path, const std::string& what)
{
    return qvn::Result::failure("Cannot write USD layer '" + path + "': " + what);
}

// Writes the bytes to the file under a temporary name, checking every write and the close,
// and gives it its name only when all of them succeeded, so no partial layer is left behind.
qvn::Result writeWholeFile(const std::string& path, const std::string& bytes)
{
    qvn::OutputFile output(path);
    const int descriptor =
        output.open() ? ::open(output.writePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (descriptor < 0)
        return writeFailure(path, "cannot create the file");
    bool written = true;
    for (std::size_t done = 0; done < bytes.size() && written;) {
        const ssize_t count = ::write(descriptor, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        if (written)
            done += static_cast<std::size_t>(count);
    }
    const bool closed = ::close(descriptor) == 0;
    if (written && closed && output.commit())
        return {};
    return writeFailure(path, "writing the file failed");
}

// Reads the bytes of a layer file, or of a layer stored in a package when the path is
// package-relative and names no file of its own.
bool readLayerBytes(const std::string& path, std::string& bytes, std::string& error)
{
    std::string package;
    std::string inner;
    std::error_code ignored;
    if (!splitPackageRelativePath(path, package, inner) || std::filesystem::exists(path, ignored))
        return readInputText(path, bytes, error);
    if (inner.find('[') != std::string::npos) {
        error = "layers in nested packages are not supported";
        return false;
    }
    ZipReader reader;
    const qvn::Result opened = reader.open(package);
    if (!opened.ok()) {
        error = opened.messageText();
        return false;
    }
    const ZipEntry* entry = reader.find(inner);
    if (!entry) {
        error = "the package holds no entry '" + inner + "'";
        return false;
    }
    if (!entry->taken()) {
        error = entry->refusal.empty() ? "the entry '" + inner + "' is compressed or encrypted" : entry->refusal;
        return false;
    }
    bytes.assign(entry->storedBytes);
    return true;
}

} // namespace

Layer::Layer() { prims_.emplace(Path::absoluteRoot(), PrimSpec{}); }

std::shared_ptr<Layer> Layer::createAnonymous(std::string_view tag)
{
    static std::atomic<unsigned> counter{0};
    auto layer = std::make_shared<Layer>();
    layer->anonymous_ = true;
    layer->tag_ = std::string(tag);
    layer->identifier_ = "anon:" + std::to_string(counter.fetch_add(1)) + ":" + layer->tag_;
    return layer;
}

qvn::Result Layer::open(const std::string& path, std::shared_ptr<Layer>& out)
{
    std::string text;
    std::string error;
    if (!readLayerBytes(path, text, error))
        return readFailure(path, error);
    const std::string_view view(text);
    const bool crate = view.substr(0, kCrateMagic.size()) == kCrateMagic;
    if (!crate && view.substr(0, kUsdaMagic.size()) != kUsdaMagic)
        return readFailure(path, "not a USDA or USDC layer");
    auto layer = std::make_shared<Layer>();
    const qvn::Result parsed = crate ? readCrate(view, *layer) : readUsda(view, *layer);
    if (!parsed.ok())
        return readFailure(path, parsed.messageText());
    std::error_code failure;
    const std::filesystem::path resolved = std::filesystem::canonical(path, failure);
    layer->resolvedPath_ = failure ? path : resolved.string();
    layer->identifier_ = layer->resolvedPath_;
    out = std::move(layer);
    return {};
}

qvn::Result Layer::exportTo(const std::string& path, LayerFormat format) const
{
    std::string text;
    const qvn::Result written = format == LayerFormat::Usdc ? writeCrate(*this, text) : writeUsda(*this, text);
    if (!written.ok())
        return writeFailure(path, written.messageText());
    return writeWholeFile(path, text);
}

PrimSpec* Layer::prim(const Path& path)
{
    const auto found = prims_.find(path);
    return found == prims_.end() ? nullptr : &found->second;
}

const PrimSpec* Layer::prim(const Path& path) const
{
    const auto found = prims_.find(path);
    return found == prims_.end() ? nullptr : &found->second;
}

PropertySpec* Layer::property(const Path& path)
{
    const auto found = properties_.find(path);
    return found == properties_.end() ? nullptr : &found->second;
}

const PropertySpec* Layer::property(const Path& path) const
{
    const auto found = properties_.find(path);
    return found == properties_.end() ? nullptr : &found->second;
}

PrimSpec* Layer::definePrim(const Path& path, Specifier specifier, Token typeName)
{
    if (!path.isAbsolute() || !path.isPrimPath())
        return nullptr;
    if (path.isVariantSelectionPath()) {
        const std::string selection = path.elementText().substr(1);
        const std::size_t equals = selection.find('=');
        PrimSpec* body = defineVariant(path.parent(), selection.substr(0, equals), path.name());
        if (body)
            body->specifier = specifier;
        return body;
    }
    if (PrimSpec* existing = prim(path)) {
        existing->specifier = specifier;
        if (!typeName.empty())
            existing->typeName = typeName;
        return existing;
    }
    const Path parentPath = path.parent();
    PrimSpec* parent = prim(parentPath);
    if (!parent)
        parent = definePrim(parentPath, Specifier::Over);
    if (!parent)
        return nullptr;
    parent->children.push_back(Token(path.name()));
    PrimSpec& layerRecord = prims_[path];
    layerRecord.specifier = specifier;
    layerRecord.typeName = typeName;
    return &layerRecord;
}

PrimSpec* Layer::defineVariant(const Path& primPath, std::string_view set, std::string_view variant)
{
    const Path bodyPath = primPath.appendVariantSelection(set, variant);
    if (bodyPath.isEmpty() || !primPath.isAbsolute())
        return nullptr;
    if (PrimSpec* existing = prim(bodyPath))
        return existing;
    PrimSpec* owner = prim(primPath);
    if (!owner)
        owner = definePrim(primPath, Specifier::Over);
    if (!owner)
        return nullptr;
    auto setSpec = std::find_if(owner->variantSets.begin(), owner->variantSets.end(),
                                [&](const VariantSetSpec& candidate) { return candidate.name == set; });
    if (setSpec == owner->variantSets.end()) {
        owner->variantSets.push_back(VariantSetSpec{std::string(set), {}});
        setSpec = owner->variantSets.end() - 1;
    }
    appendOnce(setSpec->variants, std::string(variant));
    return &prims_[bodyPath];
}

PropertySpec* Layer::defineProperty(const Path& primPath, std::string_view name, bool relationship)
{
    PrimSpec* owner = prim(primPath);
    if (!owner || primPath.isAbsoluteRoot())
        return nullptr;
    const Path propertyPath = primPath.appendProperty(name);
    if (propertyPath.isEmpty())
        return nullptr;
    if (PropertySpec* existing = property(propertyPath))
        return existing->isRelationship == relationship ? existing : nullptr;
    owner->properties.push_back(Token(name));
    PropertySpec& layerRecord = properties_[propertyPath];
    layerRecord.isRelationship = relationship;
    return &layerRecord;
}

PropertySpec* Layer::defineAttribute(const Path& primPath, std::string_view name, Token typeName,
                                     Variability variability)
{
    PropertySpec* layerRecord = defineProperty(primPath, name, false);
    if (layerRecord) {
        layerRecord->typeName = typeName;
        layerRecord->variability = variability;
    }
    return layerRecord;
}

PropertySpec* Layer::defineRelationship(const Path& primPath, std::string_view name)
{
    return defineProperty(primPath, name, true);
}

void Layer::removeProperty(const Path& path)
{
    if (properties_.erase(path) == 0)
        return;
    if (PrimSpec* owner = prim(path.primPath()))
        std::erase(owner->properties, Token(path.name()));
}

bool Layer::sameContent(const Layer& other) const
{
    return metadata_ == other.metadata_ && prims_ == other.prims_ && properties_ == other.properties_;
}

} // namespace qvnusd
