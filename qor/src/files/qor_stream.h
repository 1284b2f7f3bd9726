// Byte-stream interfaces (seekable, deserializer, serializer) and the owning holders of streams of any type.
#pragma once

#include "core/qor_array_ref.h"
#include "core/qor_auto_ptr.h"

#include <cstdint>
#include <new>
#include <utility>

namespace qor
{
// A stream whose position can be set; every operation returns the new absolute position.
class seekable
{
public:
    virtual ~seekable() = default;
    virtual int64_t seek(int64_t position) = 0;
    virtual int64_t seek_relative(int64_t offset) = 0;
    // The offset is normally zero or negative; zero gives the size.
    virtual int64_t seek_from_end(int64_t offset) = 0;
};

// What readers and writers share: the seekable part of the same stream, or null.
class commonlizer
{
public:
    virtual ~commonlizer() = default;
    virtual qor::seekable* seekable() = 0;
};

class deserializer : public commonlizer
{
public:
    // The count read; 0 at the end.
    virtual int32_t read(array_ref<unsigned char> buffer) = 0;
    // The bytes from the position to the end.
    virtual int64_t remaining() = 0;
};

class serializer : public commonlizer
{
public:
    // The count written.
    virtual int32_t write(array_const_ref<unsigned char> bytes) = 0;
    // The bytes that may still be written.
    virtual int64_t room() = 0;
};

// An owned readable stream of any type that offers seekable, read and remaining; moved, never copied.
// An empty holder reads nothing and has nothing remaining.
class deserializer2
{
public:
    // Holds the object itself.
    template <typename T>
    class model final : public deserializer
    {
    public:
        template <typename... Args>
        explicit model(std::in_place_t, Args&&... args) : m_object(std::forward<Args>(args)...)
        {
        }

        qor::seekable* seekable() override { return m_object.seekable(); }
        int32_t read(array_ref<unsigned char> buffer) override { return m_object.read(buffer); }
        int64_t remaining() override { return m_object.remaining(); }
        T& object() noexcept { return m_object; }

    private:
        T m_object;
    };

    // Holds a pointer to an object that its maker keeps alive.
    template <typename T>
    class model_ref final : public deserializer
    {
    public:
        explicit model_ref(T& object) noexcept : m_object(&object) {}

        qor::seekable* seekable() override { return m_object->seekable(); }
        int32_t read(array_ref<unsigned char> buffer) override { return m_object->read(buffer); }
        int64_t remaining() override { return m_object->remaining(); }

    private:
        T* m_object;
    };

    deserializer2() noexcept = default;
    explicit deserializer2(auto_ptr<deserializer> stream) noexcept : m_stream(std::move(stream)) {}
    deserializer2(deserializer2&&) noexcept = default;
    deserializer2& operator=(deserializer2&&) noexcept = default;

    // Builds a T inside a new model.
    template <typename T, typename... Args>
    static deserializer2 make(Args&&... args)
    {
        return deserializer2(auto_ptr<deserializer>(new model<T>(std::in_place, std::forward<Args>(args)...)));
    }
    template <typename T>
    static deserializer2 make_ref(T& object)
    {
        return deserializer2(auto_ptr<deserializer>(new model_ref<T>(object)));
    }

    bool empty() const noexcept { return !m_stream; }
    deserializer* get() const noexcept { return m_stream.get(); }

    qor::seekable* seekable() const { return m_stream ? m_stream->seekable() : nullptr; }
    int32_t read(array_ref<unsigned char> buffer) const { return m_stream ? m_stream->read(buffer) : 0; }
    int64_t remaining() const { return m_stream ? m_stream->remaining() : 0; }

private:
    auto_ptr<deserializer> m_stream;
};

// The writing twin of deserializer2, over objects that offer seekable, write and room. An empty
// holder writes nothing and has no room.
class serializer2
{
public:
    template <typename T>
    class model final : public serializer
    {
    public:
        template <typename... Args>
        explicit model(std::in_place_t, Args&&... args) : m_object(std::forward<Args>(args)...)
        {
        }

        qor::seekable* seekable() override { return m_object.seekable(); }
        int32_t write(array_const_ref<unsigned char> bytes) override { return m_object.write(bytes); }
        int64_t room() override { return m_object.room(); }
        T& object() noexcept { return m_object; }

    private:
        T m_object;
    };

    template <typename T>
    class model_ref final : public serializer
    {
    public:
        explicit model_ref(T& object) noexcept : m_object(&object) {}

        qor::seekable* seekable() override { return m_object->seekable(); }
        int32_t write(array_const_ref<unsigned char> bytes) override { return m_object->write(bytes); }
        int64_t room() override { return m_object->room(); }

    private:
        T* m_object;
    };

    serializer2() noexcept = default;
    explicit serializer2(auto_ptr<serializer> stream) noexcept : m_stream(std::move(stream)) {}
    serializer2(serializer2&&) noexcept = default;
    serializer2& operator=(serializer2&&) noexcept = default;

    template <typename T, typename... Args>
    static serializer2 make(Args&&... args)
    {
        return serializer2(auto_ptr<serializer>(new model<T>(std::in_place, std::forward<Args>(args)...)));
    }
    template <typename T>
    static serializer2 make_ref(T& object)
    {
        return serializer2(auto_ptr<serializer>(new model_ref<T>(object)));
    }

    bool empty() const noexcept { return !m_stream; }
    serializer* get() const noexcept { return m_stream.get(); }

    qor::seekable* seekable() const { return m_stream ? m_stream->seekable() : nullptr; }
    int32_t write(array_const_ref<unsigned char> bytes) const { return m_stream ? m_stream->write(bytes) : 0; }
    int64_t room() const { return m_stream ? m_stream->room() : 0; }

private:
    auto_ptr<serializer> m_stream;
};
} // namespace qor
