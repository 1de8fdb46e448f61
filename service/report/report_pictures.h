#pragma once

#include <optional>
#include <vector>

typedef struct _cairo_surface cairo_surface_t;

namespace tabulon::report {

struct EmbeddedPicture;

// The document's pictures as cairo surfaces, each decoded once, at the resolution its largest
// place on the page needs (a photo is never decoded whole to be shown 460 points high). A JPEG
// keeps its own bytes for the PDF, which then holds the picture as sent.
class ReportPictures {
public:
    struct Picture {
        cairo_surface_t *surface = nullptr;
        // The picture's own size in points (one CSS pixel is 0.75 point).
        double width = 0;
        double height = 0;
    };

    // The pictures must outlive this object. The largest place a picture takes is the box given.
    ReportPictures(const std::vector<EmbeddedPicture> &pictures, double maxWidth, double maxHeight);
    ~ReportPictures();
    ReportPictures(const ReportPictures &) = delete;
    ReportPictures &operator=(const ReportPictures &) = delete;

    // nullptr for an index out of range or a picture that cannot be decoded (drawn as nothing).
    const Picture *get(int index);

private:
    std::optional<Picture> decode(int index) const;

    const std::vector<EmbeddedPicture> &m_pictures;
    double m_maxWidth;
    double m_maxHeight;
    std::vector<std::optional<std::optional<Picture>>> m_decoded;
};

} // namespace tabulon::report
