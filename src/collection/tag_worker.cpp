// The tag worker's loop and its tag reading with TagLib (see tag_worker.h).
#include "collection/tag_worker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/opusfile.h>
#include <taglib/rifffile.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "collection/audio_files.h"
#include "collection/thumbnail.h"

namespace {

// An embedded image larger than this is left out rather than cached.
constexpr std::size_t kMaxCoverBytes = 16 * 1024 * 1024;

// A file opened for reading only, read with pread from a position kept here,
// small reads from a page read ahead: 5 system calls a file where TagLib's
// own stream, which asks the kernel for its position at every tell() and
// seek(), made 22 lseek calls and 11 reads (a fifth more files a second for
// one worker on cold files; four are held back by the disk either way).
class PositionedFile : public TagLib::IOStream {
public:
    explicit PositionedFile(const std::string& path)
        : path_(path), fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        // Not a FIFO someone named song.mp3: a read of it would wait for a writer.
        struct stat info {};
        if (fd_ >= 0 && (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
            close(fd_);
            fd_ = -1;
        }
        size_ = fd_ >= 0 ? static_cast<long>(info.st_size) : 0;
    }
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;
    ~PositionedFile() override {
        if (fd_ >= 0) close(fd_);
    }

    TagLib::FileName name() const override { return path_.c_str(); }
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }
    long tell() const override { return position_; }
    long length() override { return size_; }
    void seek(long offset, Position from) override {
        const long base = from == Beginning ? 0 : from == Current ? position_ : size_;
        if (base + offset >= 0) position_ = base + offset;
    }
    // What is left of the file at most, as TagLib's own stream does: a
    // length read from a damaged frame allocates no more than the file holds.
    // Small reads (a header's few bytes) come from one page read ahead.
    TagLib::ByteVector readBlock(unsigned long length) override {
        if (fd_ < 0 || position_ >= size_) return {};
        const auto wanted = static_cast<std::size_t>(
            std::min<unsigned long>(length, static_cast<unsigned long>(size_ - position_)));
        TagLib::ByteVector bytes(static_cast<unsigned int>(wanted), 0);
        if (wanted <= sizeof ahead_ && !ahead_holds(wanted)) {
            ahead_at_ = position_;
            ahead_size_ = read_at(ahead_, sizeof ahead_, position_);
        }
        std::size_t got = 0;
        if (ahead_holds(wanted)) {
            std::memcpy(bytes.data(), ahead_ + (position_ - ahead_at_), wanted);
            got = wanted;
        } else {
            got = read_at(bytes.data(), wanted, position_);
        }
        bytes.resize(static_cast<unsigned int>(got));
        position_ += static_cast<long>(got);
        return bytes;
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    void truncate(long) override {}

private:
    bool ahead_holds(std::size_t wanted) const {
        return position_ >= ahead_at_ &&
               position_ + static_cast<long>(wanted) <= ahead_at_ + static_cast<long>(ahead_size_);
    }
    std::size_t read_at(char* into, std::size_t wanted, long at) const {
        std::size_t got = 0;
        while (got < wanted) {
            const ssize_t n = pread(fd_, into + got, wanted - got, at + static_cast<long>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    std::string path_;
    int fd_;
    long size_ = 0;
    long position_ = 0;
    char ahead_[4096];
    long ahead_at_ = 0;
    std::size_t ahead_size_ = 0;
};

std::string text_of(const TagLib::String& value) {
    return cap_tag_text(value.to8Bit(true));
}

// The first value of the first key present, as UTF-8.
std::string first_value(const TagLib::PropertyMap& properties,
                        std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const auto found = properties.find(key);
        if (found != properties.end() && !found->second.isEmpty())
            return text_of(found->second.front());
    }
    return {};
}

// The leading number of "3", "3/12" or "2001-05-01"; 0 when there is none.
int leading_number(const std::string& text) {
    int value = 0;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 1000000) return 0;
    }
    return value;
}

// A ReplayGain value such as "-6.51 dB" or "0.988".
std::optional<double> gain_value(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !(value > -100 && value < 100)) return std::nullopt;
    return value;
}

// The MP4 freeform item "----:com.apple.iTunes:NAME" for a ReplayGain name, any case.
std::string mp4_freeform(TagLib::MP4::File& file, const char* name) {
    const TagLib::MP4::Tag* tag = file.tag();
    if (tag == nullptr) return {};
    const TagLib::String wanted = TagLib::String("----:com.apple.iTunes:") + name;
    for (const auto& [key, item] : tag->itemMap()) {
        if (key.upper() != wanted.upper()) continue;
        const TagLib::StringList values = item.toStringList();
        if (!values.isEmpty()) return text_of(values.front());
    }
    return {};
}

void read_replay_gain(TagLib::File* file, const TagLib::PropertyMap& properties,
                      TagRecord& record) {
    auto lookup = [&](const char* key) {
        std::string value = first_value(properties, {key});
        if (value.empty()) {
            if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) value = mp4_freeform(*mp4, key);
        }
        if (value.empty()) {
            // An MP3 may carry its gains in an APE tag beside the ID3v2 one.
            if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file);
                mpeg != nullptr && mpeg->hasAPETag())
                value = first_value(mpeg->APETag()->properties(), {key});
        }
        return gain_value(value);
    };
    record.track_gain = lookup("REPLAYGAIN_TRACK_GAIN");
    record.track_peak = lookup("REPLAYGAIN_TRACK_PEAK");
    record.album_gain = lookup("REPLAYGAIN_ALBUM_GAIN");
    record.album_peak = lookup("REPLAYGAIN_ALBUM_PEAK");
    // Opus gains are R128: Q7.8 dB relative to -23 LUFS, which is 5 dB below
    // ReplayGain's reference loudness.
    auto r128 = [&](const char* key) -> std::optional<double> {
        const std::string value = first_value(properties, {key});
        if (value.empty()) return std::nullopt;
        char* end = nullptr;
        const long q78 = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || q78 < -32768 || q78 > 32767) return std::nullopt;
        return static_cast<double>(q78) / 256.0 + 5.0;
    };
    if (dynamic_cast<TagLib::Ogg::Opus::File*>(file) != nullptr) {
        if (!record.track_gain) record.track_gain = r128("R128_TRACK_GAIN");
        if (!record.album_gain) record.album_gain = r128("R128_ALBUM_GAIN");
    }
}

// The front cover among pictures of (type, bytes), else the first.
template <typename List, typename TypeOf, typename BytesOf>
TagLib::ByteVector pick_picture(const List& pictures, TypeOf type_of, BytesOf bytes_of,
                                int front_type) {
    for (const auto& picture : pictures)
        if (type_of(picture) == front_type) return bytes_of(picture);
    if (!pictures.isEmpty()) return bytes_of(pictures.front());
    return {};
}

TagLib::ByteVector id3v2_cover(TagLib::ID3v2::Tag* tag) {
    if (tag == nullptr) return {};
    const TagLib::ID3v2::FrameList& frames = tag->frameListMap()["APIC"];
    TagLib::List<TagLib::ID3v2::AttachedPictureFrame*> pictures;
    for (auto* frame : frames)
        if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
            pictures.append(picture);
    return pick_picture(
        pictures, [](auto* p) { return static_cast<int>(p->type()); },
        [](auto* p) { return p->picture(); },
        static_cast<int>(TagLib::ID3v2::AttachedPictureFrame::FrontCover));
}

TagLib::ByteVector flac_pictures_cover(const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
    return pick_picture(
        pictures, [](auto* p) { return static_cast<int>(p->type()); },
        [](auto* p) { return p->data(); }, static_cast<int>(TagLib::FLAC::Picture::FrontCover));
}

TagLib::ByteVector embedded_cover(TagLib::File* file) {
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file))
        return mpeg->hasID3v2Tag() ? id3v2_cover(mpeg->ID3v2Tag()) : TagLib::ByteVector();
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        TagLib::ByteVector bytes = flac_pictures_cover(flac->pictureList());
        if (bytes.isEmpty() && flac->hasXiphComment())
            bytes = flac_pictures_cover(flac->xiphComment()->pictureList());
        return bytes;
    }
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file))
        return wav->hasID3v2Tag() ? id3v2_cover(wav->ID3v2Tag()) : TagLib::ByteVector();
    if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        const TagLib::MP4::Tag* tag = mp4->tag();
        if (tag == nullptr || !tag->contains("covr")) return {};
        const TagLib::MP4::CoverArtList covers = tag->item("covr").toCoverArtList();
        return covers.isEmpty() ? TagLib::ByteVector() : covers.front().data();
    }
    // Ogg Vorbis, Opus and FLAC in Ogg: METADATA_BLOCK_PICTURE comments.
    if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag()))
        return flac_pictures_cover(xiph->pictureList());
    return {};
}

// Two independent 64-bit FNV-1a style hashes side by side: 128 bits name a
// cover, so two different images of one collection never share a name.
std::string content_hash(std::string_view bytes) {
    std::uint64_t a = 0xcbf29ce484222325ULL, b = 0x84222325cbf29ce4ULL;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        a = (a ^ byte) * 0x100000001b3ULL;
        b = (b ^ byte) * 0x00000100000001b3ULL ^ (b >> 29);
    }
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return text;
}

// Writes the bytes at path unless a file is there already (named by its
// bytes' hash, it holds them): under a temporary name and renamed, so the
// server never sends half an image. False when it could not be written.
bool write_once(const std::string& path, std::string_view data) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) return true;
    const std::string temporary = path + ".part" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = write(fd, data.data() + written, data.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool complete = written == data.size() && close(fd) == 0;
    if (!complete || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Writes the image into the covers folder under its hash (once) and fills in
// the record's cover.
void store_cover(const TagLib::ByteVector& bytes, const std::string& covers_folder,
                 TagRecord& record) {
    if (bytes.isEmpty() || bytes.size() > kMaxCoverBytes || covers_folder.empty()) return;
    const std::string_view data(bytes.data(), bytes.size());
    const std::string_view mime = image_mime(data);
    if (mime.empty()) return;
    const std::string name = content_hash(data) + "." + std::string(image_extension(mime));
    if (!write_once(covers_folder + "/" + name, data)) return;
    record.cover_file = name;
    record.cover_mime = std::string(mime);
}

// The whole of a regular file of at most `most` bytes; false otherwise.
bool read_small_file(const std::string& path, std::size_t most, std::string& bytes) {
    // Not blocking on a FIFO that someone named cover.jpg.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    const bool fits = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
                      static_cast<std::uint64_t>(info.st_size) <= most;
    bytes.resize(fits ? static_cast<std::size_t>(info.st_size) : 0);
    std::size_t got = 0;
    while (fits && got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    return fits && got == bytes.size();
}

bool read_all(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool read_message(int fd, std::string& body) {
    unsigned char header[4];
    if (!read_all(fd, reinterpret_cast<char*>(header), 4)) return false;
    const std::size_t length =
        static_cast<std::size_t>(header[0]) | (static_cast<std::size_t>(header[1]) << 8) |
        (static_cast<std::size_t>(header[2]) << 16) | (static_cast<std::size_t>(header[3]) << 24);
    if (length > kMaxTagMessage) return false;
    body.resize(length);
    return read_all(fd, body.data(), length);
}

}  // namespace

bool is_tag_worker(const char* argv0) {
    return argv0 != nullptr && std::strcmp(argv0, kTagWorkerName) == 0;
}

TagRecord read_tags(const std::string& path, const std::string& covers_folder) {
    TagRecord record;
    // Opened read-only: TagLib otherwise opens for writing when it may, and
    // every read would then look like a change to the folder watch.
    PositionedFile stream(path);
    TagLib::FileRef reference(&stream, true, TagLib::AudioProperties::Average);
    if (reference.isNull()) {
        // A format TagLib has no reader for (ADTS AAC, WebM) is still music:
        // listed by its file name, with no tags. A file of a format it reads
        // that does not parse is not.
        const TagLib::String extension = TagLib::String(path.substr(path.rfind('.') + 1)).upper();
        bool known_format = false;
        for (const TagLib::String& known : TagLib::FileRef::defaultFileExtensions())
            known_format = known_format || known.upper() == extension;
        record.readable = !known_format;
        return record;
    }
    TagLib::File* file = reference.file();
    record.readable = true;
    const TagLib::PropertyMap properties = file->properties();
    record.title = first_value(properties, {"TITLE"});
    record.artist = first_value(properties, {"ARTIST"});
    record.album = first_value(properties, {"ALBUM"});
    record.album_artist = first_value(properties, {"ALBUMARTIST", "ALBUM ARTIST"});
    record.genre = first_value(properties, {"GENRE"});
    record.disc = leading_number(first_value(properties, {"DISCNUMBER"}));
    record.track = leading_number(first_value(properties, {"TRACKNUMBER"}));
    record.year =
        leading_number(first_value(properties, {"DATE", "YEAR", "RELEASEDATE", "ORIGINALDATE"}));
    if (const TagLib::AudioProperties* audio = reference.audioProperties())
        record.length_ms = audio->lengthInMilliseconds() > 0 ? audio->lengthInMilliseconds() : 0;
    read_replay_gain(file, properties, record);
    store_cover(embedded_cover(file), covers_folder, record);
    return record;
}

std::string make_cover_thumbnail(const std::string& image_path, const std::string& covers_folder) {
    std::string image;
    if (covers_folder.empty() || !read_small_file(image_path, kMaxCoverBytes, image)) return {};
    const std::string name = content_hash(image) + ".jpg";
    const std::string path = covers_folder + "/" + kThumbnailFolder + "/" + name;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) return name;
    const Thumbnail thumbnail = make_thumbnail(image);
    if (thumbnail.outcome != ThumbnailOutcome::made || !write_once(path, thumbnail.jpeg)) return {};
    return name;
}

int run_tag_worker() {
    std::string covers_folder;
    if (!read_message(STDIN_FILENO, covers_folder)) return 1;
    if (!write_all(STDOUT_FILENO, frame_message("ready"))) return 1;
    std::string request;
    while (read_message(STDIN_FILENO, request)) {
        std::string answer;
        if (is_thumbnail_request(request))
            answer = make_cover_thumbnail(request.substr(1), covers_folder);
        else
            answer = encode_tag_record(read_tags(request, covers_folder));
        if (!write_all(STDOUT_FILENO, frame_message(answer))) return 1;
    }
    return 0;
}
