#include "pixbuf/push_file.h"

#include <cstring>

#include "host/system/position.h"

namespace raspixbuf {

namespace {

// Filler for a read that finds no pushed byte: escape codes of 256 copies,
// so that byte-encoded data fills the rest of its line from few bytes.
constexpr uint8_t kFiller[3] = {0x80, 0xFF, 0x00};

PushFile *owner(HostFile *file) { return reinterpret_cast<PushFile *>(file); }

}  // namespace

const HostFileOps PushFile::kOps = {nullptr, &PushFile::read, nullptr, &PushFile::seek,
                                    &PushFile::tell};

PushFile::PushFile() { base_.ops = &kOps; }

void PushFile::push(const uint8_t *data, size_t size) {
    if (size == 0) return;
    // Move the kept bytes to the front before the storage would have to grow.
    if (head_ > 0 && bytes_.size() + size > bytes_.capacity()) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + ptrdiff_t(head_));
        head_ = 0;
    }
    bytes_.insert(bytes_.end(), data, data + size);
}

void PushFile::discardBefore(uint64_t offset) {
    if (offset <= start_) return;
    if (offset > end()) offset = end();
    head_ += size_t(offset - start_);
    start_ = offset;
    if (head_ == bytes_.size()) {
        bytes_.clear();
        head_ = 0;
    }
}

int32_t PushFile::read(HostFile *file, uint8_t *buf, uint32_t count, int32_t *got) {
    PushFile *f = owner(file);
    *got = 0;
    if (count == 0) return 0;
    if (f->pos_ < f->start_) {
        // Bytes no longer kept: filler, and the host gives up on the image.
        f->readBehind_ = true;
        f->overran_ = true;
    } else if (f->pos_ < f->end()) {
        uint64_t n = f->end() - f->pos_;
        if (n > count) n = count;
        memcpy(buf, f->at(f->pos_), size_t(n));
        f->pos_ += n;
        *got = int32_t(n);
        return 0;
    } else if (f->ended_) {
        return 0;
    } else {
        f->overran_ = true;
    }
    for (uint32_t i = 0; i < count; i++) buf[i] = kFiller[(f->pos_ + i) % 3];
    f->pos_ += count;
    *got = int32_t(count);
    return 0;
}

int32_t PushFile::seek(HostFile *file, uint32_t origin, int32_t offset) {
    PushFile *f = owner(file);
    int err = 0;
    return ras::seekPosition(f->pos_, f->end(), origin, offset, err);
}

int32_t PushFile::tell(HostFile *file, int32_t *pos) {
    int err = 0;
    return ras::tellPosition(owner(file)->pos_, pos, err);
}

}  // namespace raspixbuf
