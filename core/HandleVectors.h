#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace qvn {

// An owning handle to one growable array on the heap. Mesh attributes and index buffers
// pass between the application and the geometry routines through these handles.
// `at` is a plain address computation: callers check sizes first.
template <class T>
class HandleVector {
public:
    using value_type = T;

    HandleVector() : data_(std::make_unique<std::vector<T>>()) {}
    explicit HandleVector(std::size_t count) : data_(std::make_unique<std::vector<T>>(count, T{})) {}
    HandleVector(const HandleVector& other) : data_(std::make_unique<std::vector<T>>(*other.data_)) {}
    HandleVector(HandleVector&& other) noexcept : data_(std::move(other.data_))
    {
        other.data_ = std::make_unique<std::vector<T>>();
    }
    HandleVector& operator=(const HandleVector& other)
    {
        assign(other);
        return *this;
    }
    HandleVector& operator=(HandleVector&& other) noexcept
    {
        data_.swap(other.data_);
        return *this;
    }
    ~HandleVector() = default;

    void assign(const HandleVector& other)
    {
        if (this != &other)
            *data_ = *other.data_;
    }
    void assign(std::size_t count, T value) { data_->assign(count, value); }

    T* at(std::size_t index) { return data_->data() + index; }
    const T* at(std::size_t index) const { return data_->data() + index; }
    T* back() { return &data_->back(); }
    const T* back() const { return &data_->back(); }

    void append(const HandleVector& other)
    {
        if (this == &other) {
            const std::size_t n = data_->size();
            data_->reserve(2 * n);
            for (std::size_t i = 0; i < n; ++i)
                data_->push_back((*data_)[i]);
            return;
        }
        data_->insert(data_->end(), other.data_->begin(), other.data_->end());
    }
    void pushBack(T value) { data_->push_back(value); }

    // Removes elements index .. index+count-1; nothing happens when count is 0 or the range
    // runs past the end.
    void erase(std::size_t index, std::size_t count)
    {
        if (count == 0 || index > data_->size() || count > data_->size() - index)
            return;
        data_->erase(data_->begin() + index, data_->begin() + index + count);
    }

    void reserve(std::size_t count) { data_->reserve(count); }
    void resize(std::size_t count, T value = T{}) { data_->resize(count, value); }
    void shrinkToFit() requires std::is_same_v<T, double> { data_->shrink_to_fit(); }
    void clear() { data_->clear(); }
    bool empty() const { return data_->empty(); }
    std::size_t size() const { return data_->size(); }
    std::size_t capacity() const { return data_->capacity(); }

    T* data() { return data_->data(); }
    const T* data() const { return data_->data(); }
    T& operator[](std::size_t index) { return (*data_)[index]; }
    const T& operator[](std::size_t index) const { return (*data_)[index]; }
    T* begin() { return data_->data(); }
    T* end() { return data_->data() + data_->size(); }
    const T* begin() const { return data_->data(); }
    const T* end() const { return data_->data() + data_->size(); }

    // The underlying array, for algorithms that work on standard containers.
    std::vector<T>& vector() { return *data_; }
    const std::vector<T>& vector() const { return *data_; }

private:
    std::unique_ptr<std::vector<T>> data_;
};

using DoubleVector = HandleVector<double>;
using UIntVector = HandleVector<std::uint32_t>;

// A handle over plain fixed-size records that the ray-casting, rendering and baking scene
// descriptions carry. The record types are defined next to the code that fills them.
template <class T>
class RecordVector {
public:
    static RecordVector* create() { return new RecordVector(); }
    static void destroy(RecordVector* vector) { delete vector; }

    T* at(std::size_t index) { return records_.data() + index; }
    const T* at(std::size_t index) const { return records_.data() + index; }
    void pushBack(const T& record) { records_.push_back(record); }
    std::size_t size() const { return records_.size(); }
    void clear() { records_.clear(); }
    bool empty() const { return records_.empty(); }

private:
    std::vector<T> records_;
};

} // namespace qvn
