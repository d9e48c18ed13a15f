-- The collection's index: a cache of the music folders' files and their tags,
-- always rebuildable from the files. The server process is its only writer;
-- the read side opens the same connection (collection_database()).
--
-- The schema's version is PRAGMA user_version (collection/index_store.cpp
-- keeps it next to this file's embedding); a database of another version, or
-- one that is not a database, is deleted and rebuilt by scanning again.
--
-- Conventions:
--   * Text is valid UTF-8, at most 1,024 bytes a field, '' when absent; a
--     title or album taken from a file or folder name has each byte that is
--     not UTF-8 replaced by U+FFFD.
--   * Numbers that a tag may lack are 0 when absent (disc, track, year,
--     length); ReplayGain values are NULL when absent, since 0 dB is a value.
--   * Paths are the file system's bytes, stored as TEXT without conversion:
--     they need not be valid UTF-8. They are never shown; address things by id.
--   * Times are whole seconds since 1970 except tracks.mtime (nanoseconds).
--
-- Grouping (what a listener expects):
--   * A track's album artist is its "album artist" tag, else its artist tag.
--   * A tagged album is one (album title, album artist) pair, across folders.
--   * A file without an album tag belongs to its folder: the album's title is
--     the folder's name, its artist '' and albums.folder the folder's path;
--     so untagged files in one folder stay together, and two such folders of
--     the same name stay apart.
--   * A file without a title tag is titled by its file name without the
--     extension.

-- The embedded or folder images used as covers.
CREATE TABLE covers (
    id INTEGER PRIMARY KEY,
    -- 'embedded': an image taken out of a file's tags and written into the
    --   cache folder's covers/ folder; 'folder': a cover.*, folder.* or
    --   front.* image beside the audio files.
    kind TEXT NOT NULL CHECK (kind IN ('embedded', 'folder')),
    -- For 'embedded', the file's name inside <cache>/covers/: a hash of the
    -- image's bytes and its extension ("3f2a...9c.jpg"), so it changes when
    -- the image does. For 'folder', the image's full path.
    file TEXT NOT NULL UNIQUE,
    -- The image's type: image/jpeg, image/png, image/webp or image/gif.
    mime TEXT NOT NULL,
    -- Its thumbnail's file name inside <cache>/covers/thumbs/ (a hash of the
    -- image's bytes, ".jpg"), made by a tag worker; '' when none can be made
    -- (a WebP or GIF image, a broken one, one over the pixel budget); NULL
    -- until a worker has been asked. Covers of one picture share the file.
    thumb TEXT
);
-- The covers still without a thumbnail at start, and whether another cover
-- shares one about to be deleted.
CREATE INDEX covers_by_thumb ON covers(thumb);

-- The albums, kept up to date by the writer whenever one of its tracks
-- changes, so listing them costs no grouping over all tracks. An album with
-- no readable track left is deleted.
CREATE TABLE albums (
    id INTEGER PRIMARY KEY,
    -- The album tag, or the folder's name for untagged files.
    title TEXT NOT NULL,
    -- The album artist (see Grouping); '' for untagged files.
    artist TEXT NOT NULL,
    -- '' for a tagged album; the folder's path for untagged files' album.
    folder TEXT NOT NULL DEFAULT '',
    -- The smallest non-zero year of its tracks, 0 when none has one.
    year INTEGER NOT NULL DEFAULT 0,
    -- How many readable tracks it has, and their lengths summed (ms).
    track_count INTEGER NOT NULL DEFAULT 0,
    length INTEGER NOT NULL DEFAULT 0,
    -- The cover of its first track (by disc, track) that has one, NULL
    -- when none has.
    cover_id INTEGER REFERENCES covers(id),
    -- The earliest tracks.added of its tracks: for "recently added".
    added INTEGER NOT NULL DEFAULT 0,
    UNIQUE (title, artist, folder)
);
CREATE INDEX albums_by_artist ON albums(artist);
CREATE INDEX albums_by_added ON albums(added);

-- Every audio file found in the music folders (by extension: mp3, m4a, aac,
-- ogg, oga, opus, flac, wav, webm). A file keeps its id across rescans and
-- tag changes as long as its path stays.
CREATE TABLE tracks (
    id INTEGER PRIMARY KEY,
    -- Full path of the file.
    path TEXT NOT NULL UNIQUE,
    -- Size in bytes and modification time (ns) when it was last read: a
    -- rescan reads a file again only when either differs.
    size INTEGER NOT NULL,
    mtime INTEGER NOT NULL,
    -- 1 when the tag reader finished on it (its tags may still be empty: a
    -- format whose tags are not read is listed by its file name). 0 when the
    -- reader failed on it (crashed, ran out of time or memory, or found it is
    -- not a file of its format): the row then only remembers size and mtime
    -- so that the file is not tried again until it changes; its album_id is
    -- NULL and it is not listed.
    readable INTEGER NOT NULL,
    title TEXT NOT NULL DEFAULT '',
    -- The track's artist tag (not the album artist).
    artist TEXT NOT NULL DEFAULT '',
    -- Its album (see Grouping); NULL only when readable = 0.
    album_id INTEGER REFERENCES albums(id),
    disc INTEGER NOT NULL DEFAULT 0,
    track INTEGER NOT NULL DEFAULT 0,
    year INTEGER NOT NULL DEFAULT 0,
    genre TEXT NOT NULL DEFAULT '',
    -- Length in milliseconds, 0 when unknown.
    length INTEGER NOT NULL DEFAULT 0,
    -- ReplayGain in dB and peak as a linear sample value (1.0 = full scale).
    -- Opus R128 gains are converted: R128 gain / 256 + 5.
    rg_track_gain REAL,
    rg_track_peak REAL,
    rg_album_gain REAL,
    rg_album_peak REAL,
    -- Its embedded cover, else the folder's cover image, else NULL.
    cover_id INTEGER REFERENCES covers(id),
    -- When it was first indexed; on the first scan of an empty index, the
    -- file's modification time instead, so "recently added" means something
    -- from the start.
    added INTEGER NOT NULL
);
-- An album's tracks in order; it also holds what an album's row is summed
-- from, so bringing an album up to date reads no track row.
CREATE INDEX tracks_by_album ON tracks(album_id, disc, track, year, length, added, cover_id);

-- The artists: album artists with their number of albums and tracks.
CREATE VIEW artists AS
    SELECT artist AS name, COUNT(*) AS album_count, SUM(track_count) AS track_count
    FROM albums WHERE artist <> '' GROUP BY artist;

-- What search looks in: each readable track's title, artist and album title.
CREATE VIEW track_search_source AS
    SELECT tracks.id AS id, tracks.title AS title, tracks.artist AS artist,
           albums.title AS album
    FROM tracks JOIN albums ON albums.id = tracks.album_id;

-- Full-text search over title, artist and album; its rowid is tracks.id.
-- Its text lives in track_search_source (external content): match with
--   SELECT rowid FROM track_search WHERE track_search MATCH ?
-- Accents and case are ignored ("beyonce" finds "Beyoncé").
CREATE VIRTUAL TABLE track_search USING fts5(
    title, artist, album,
    content = 'track_search_source', content_rowid = 'id',
    tokenize = 'unicode61 remove_diacritics 2'
);
-- Each commit writes the words it added as a segment of their own, and the
-- segments are merged a little at a time by the writer ('merge' commands
-- between commits), not inside the commit that happens to fill a level.
INSERT INTO track_search (track_search, rank) VALUES ('automerge', 0);
