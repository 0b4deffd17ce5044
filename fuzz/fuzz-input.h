/* fuzz-input: how the fuzz targets read their input.
 *
 * An input is a list of records: one operation byte, one length byte, then
 * that many argument bytes. Each operation reads its arguments from its own
 * record only; past the end of the record every read gives zero, and zero
 * always chooses the ordinary, valid argument. So a record of length 0 is
 * the operation with its everyday arguments, which keeps hand-written seeds
 * short ("open a session, log in, encrypt") and lets mutations of one
 * record leave the others alone.
 *
 * Buffers handed to the code under test are heap blocks of exactly the size
 * the call is told about, so that the address sanitizer sees every byte
 * read or written beyond what a PKCS #11 caller really passed. */
#ifndef TESSIK_FUZZ_INPUT_H
#define TESSIK_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace fuzz
{

/* The bytes of one record, read front to back. */
class Args
{
  public:
    Args(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }

    uint32_t u32()
    {
        uint32_t value = 0;
        for (int i = 0; i < 4; i++)
            value = (value << 8) | u8();
        return value;
    }

    unsigned long ulong()
    {
        unsigned long value = 0;
        for (size_t i = 0; i < sizeof value; i++)
            value = (value << 8) | u8();
        return value;
    }

    /* A choice among `n` (n > 0) possibilities; 0 when the record ran out. */
    unsigned pick(unsigned n) { return u8() % n; }

    /* Up to `max` of the remaining bytes, as many as a length byte asks
     * for (the length is counted within what is left). */
    std::vector<uint8_t> bytes(size_t max)
    {
        size_t want = u8();
        if (want > max) want = max;
        if (want > size_ - at_) want = size_ - at_;
        std::vector<uint8_t> out(data_ + at_, data_ + at_ + want);
        at_ += want;
        return out;
    }

    /* Every byte left in the record. */
    std::vector<uint8_t> rest()
    {
        std::vector<uint8_t> out(data_ + at_, data_ + size_);
        at_ = size_;
        return out;
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

/* Splits an input into records and hands each to `run(op, args)`. */
template <typename Run> void for_each_record(const uint8_t *data, size_t size, Run run)
{
    size_t at = 0;
    while (at < size) {
        const uint8_t op = data[at++];
        size_t len = at < size ? data[at++] : 0;
        if (len > size - at) len = size - at;
        Args args(data + at, len);
        run(op, args);
        at += len;
    }
}

/* A heap block of exactly `size` bytes (malloc(0) for none, which the
 * sanitizer treats as a block with no usable byte), or no block at all. */
class Block
{
  public:
    Block() = default;
    explicit Block(size_t size, const void *from = nullptr, size_t from_len = 0)
        : ptr_(static_cast<uint8_t *>(malloc(size))), size_(size)
    {
        if (ptr_ == nullptr) abort();
        memset(ptr_, 'x', size);
        if (from != nullptr) memcpy(ptr_, from, from_len < size ? from_len : size);
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    Block(Block &&other) noexcept : ptr_(other.ptr_), size_(other.size_) { other.ptr_ = nullptr; }
    Block &operator=(Block &&other) noexcept
    {
        if (this != &other) {
            free(ptr_);
            ptr_ = other.ptr_;
            size_ = other.size_;
            other.ptr_ = nullptr;
        }
        return *this;
    }
    ~Block() { free(ptr_); }

    uint8_t *get() const { return ptr_; }
    size_t size() const { return ptr_ != nullptr ? size_ : 0; }

  private:
    uint8_t *ptr_ = nullptr;
    size_t size_ = 0;
};

} // namespace fuzz

#endif /* TESSIK_FUZZ_INPUT_H */
