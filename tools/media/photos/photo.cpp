// The skin photos: every skin's look, gathered from the families of materials.
#include <stdexcept>
#include <utility>

#include "photo.h"

namespace media {

namespace {

// Filled on the first call and kept for the rest of the run; later calls only read it.
const Looks& all_looks() {
    static const Looks looks = [] {
        Looks all;
        for (Looks (*family)() : {stone_looks, masonry_looks, metal_looks, wood_looks, plant_looks,
                                  weave_looks, sheet_looks, clear_looks, vinyl_looks})
            for (Look& look : family())
                all.push_back(std::move(look));
        return all;
    }();
    return looks;
}

}  // namespace

Image make_photo(const std::string& skin) {
    for (const Look& look : all_looks()) {
        if (look.name != skin) continue;
        // The scale is pixels per unit, which turns the materials' frame units into pixels.
        Canvas canvas{Image(kPhotoWidth, kPhotoHeight), kPhotoWidth / kFrameWidth};
        // Seeding from the name gives a skin the same picture each time.
        look.draw(canvas, name_seed(skin.c_str()));
        // A member of a local is not moved by itself, so without std::move the pixels would be
        // copied.
        return std::move(canvas.image);
    }
    throw std::invalid_argument("no such skin: " + skin);
}

}  // namespace media
