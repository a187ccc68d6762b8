// The only translation unit of the decimator that includes Boost.Serialization.
#include "simplify/Decimator.h"

#include "core/Log.h"

#include <boost/archive/binary_oarchive.hpp>
#include <boost/serialization/vector.hpp>

#include <exception>
#include <fstream>
#include <vector>

namespace qvn {

namespace {

template <class T>
const std::vector<T>& contentsOrEmpty(const HandleVector<T>* array)
{
    static const std::vector<T> empty;
    return array != nullptr ? array->vector() : empty;
}

} // namespace

Result saveIntermediateResult(const std::string& fileName, const UIntVector& indices, const DoubleVector& positions,
                              const DoubleVector* uvs, const DoubleVector* normals, const UIntVector* triangleIds,
                              const UIntVector* indexOffsets, const UIntVector* positionOffsets,
                              const UIntVector* uvOffsets, const UIntVector* normalOffsets)
{
    logInfo(4) << "Saving intermediate result to " << fileName << "\n";
    try {
        std::ofstream file(fileName, std::ios::binary | std::ios::out | std::ios::trunc);
        {
            // An unopened stream makes the archive throw with its own text.
            boost::archive::binary_oarchive archive(file);
            archive << indices.vector();
            archive << positions.vector();
            archive << contentsOrEmpty(uvs);
            archive << contentsOrEmpty(normals);
            archive << contentsOrEmpty(triangleIds);
            archive << contentsOrEmpty(indexOffsets);
            archive << contentsOrEmpty(positionOffsets);
            archive << contentsOrEmpty(uvOffsets);
            archive << contentsOrEmpty(normalOffsets);
        }
        // The archive writes through the stream buffer; a failure on the last flush shows
        // only on the stream.
        file.close();
        if (file.fail())
            return Result::failure("Failed to write intermediate result to " + fileName + ".");
    } catch (const std::exception& error) {
        return Result::failure(error.what());
    }
    return {};
}

} // namespace qvn
