// Which files the collection takes in: the audio files by their extension and
// the cover images that may lie beside them. The one list of each.
#pragma once

#include <string_view>

// mp3, m4a, aac, ogg, oga, opus, flac, wav and webm, in any case.
bool is_audio_file_name(std::string_view name);

// The rank of a folder cover image's name (cover.*, folder.*, front.*; jpg,
// jpeg, png, webp, gif; in that order, any case), lower first; -1 for a name
// that is no cover image.
int folder_cover_rank(std::string_view name);

// The image type of an image's bytes by their signature ("image/jpeg",
// "image/png", "image/webp", "image/gif"), and its file extension; empty
// when the bytes are none of these.
std::string_view image_mime(std::string_view bytes);
std::string_view image_extension(std::string_view mime);
