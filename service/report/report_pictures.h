#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace tabulon::report {

struct EmbeddedPicture;

// The document's pictures as cairo surfaces, each decoded at the resolution of the place it is
// drawn in (a thumbnail at thumbnail size, a gallery page's picture at the gallery's), never whole
// when that place is smaller. Decoded pictures are kept in a cache of bounded size, the least
// recently drawn going first: a report of a thousand pictures holds a few of them at a time. A
// JPEG keeps its own bytes for the PDF, which then holds the picture as sent.
class ReportPictures {
public:
    // What the cache may hold of decoded pictures (their pixels).
    static constexpr std::size_t kDefaultKeptBytes = 64 * 1024 * 1024;

    struct Size {
        // The picture's own size in points (one CSS pixel is 0.75 point).
        double width = 0;
        double height = 0;
    };
    struct Picture {
        cairo_surface_t *surface = nullptr;
        Size size;
    };

    // The pictures must outlive this object.
    explicit ReportPictures(const std::vector<EmbeddedPicture> &pictures, std::size_t keptBytes = kDefaultKeptBytes);
    ~ReportPictures();
    ReportPictures(const ReportPictures &) = delete;
    ReportPictures &operator=(const ReportPictures &) = delete;

    // The picture's own size, read from its header (nothing decoded); none for an index out of
    // range or a picture whose header cannot be read (drawn as nothing).
    std::optional<Size> size(int index);

    // The picture decoded for a place of at most boxWidth × boxHeight points; nullptr where size()
    // gives none or the pixels cannot be decoded. Valid until the next call of get: the surface
    // may then leave the cache (cairo keeps its own reference while a page uses it).
    const Picture *get(int index, double boxWidth, double boxHeight);

private:
    // What the picture's header tells.
    struct Header {
        Size size;
        int pixelWidth = 0; // upright, after the turn the picture's metadata asks for
        int pixelHeight = 0;
        bool turned = false; // stored a quarter turn away from upright
        bool jpegAsSent = false;
    };
    struct Key {
        int index;
        int width; // pixels
        int height;
        bool operator==(const Key &other) const
        {
            return index == other.index && width == other.width && height == other.height;
        }
    };
    struct KeyHash {
        std::size_t operator()(const Key &key) const
        {
            return (static_cast<std::size_t>(key.index) * 0x9E3779B1u) ^ (static_cast<std::size_t>(key.width) << 20) ^
                   static_cast<std::size_t>(key.height);
        }
    };
    struct Kept {
        Key key;
        Picture picture;
        std::size_t bytes;
    };

    const Header *header(int index);
    std::optional<Picture> decode(int index, const Header &header, int width, int height) const;
    void keep(const Key &key, const Picture &picture);

    const std::vector<EmbeddedPicture> &m_pictures;
    std::size_t m_keptBytes;
    std::size_t m_heldBytes = 0;
    // Per picture: not read yet, or its header (none when unreadable).
    std::vector<std::optional<std::optional<Header>>> m_headers;
    std::vector<bool> m_undecodable;
    std::list<Kept> m_kept; // most recently drawn first
    std::unordered_map<Key, std::list<Kept>::iterator, KeyHash> m_index;
};

} // namespace tabulon::report
