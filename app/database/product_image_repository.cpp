/*
 * Stores product photos as files under a media folder and as rows in product_images, and keeps the
 * two in step. An upload is validated, written to disk and only then recorded in a transaction; if
 * recording fails, the file and the folders made for it are removed again. Deletion goes the other
 * way round: the row is committed away first and the file is unlinked afterwards. Changes lock the
 * product row before they look at its photos, which lets them keep one main photo per product.
 * File paths are derived from storage keys and must resolve to a place inside the media folder.
 */
#include "app/database/product_image_repository.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/common/base64.hpp"
#include "app/common/digest.hpp"
#include "app/common/env.hpp"
#include "app/common/error.hpp"
#include "app/common/ids.hpp"
#include "app/common/text.hpp"
#include "app/database/db.hpp"

namespace quilvane::database::product_image_repository {
namespace fs = std::filesystem;
namespace {

// Shared texts, so that the various ways a key or a payload can be malformed give the caller the
// same answer.
constexpr const char* kInvalidKey = "Product image storage key is invalid.";
constexpr const char* kInvalidData = "Product image data is invalid.";
constexpr const char* kTooLarge = "Each product image must be 8 MB or smaller.";
constexpr std::size_t kMaxNameLength = 240;
// The full row for single-photo lookups, including the storage key needed to find the file.
constexpr std::string_view kImageColumns =
    "id, store_id, product_id, color, storage_key, content_type, byte_size, original_name,"
    " sort_order, is_primary, created_at, updated_at";
// The columns for lists. The storage key is left out, so views do not carry file locations.
constexpr std::string_view kViewColumns =
    "i.id, i.product_id, i.color, i.content_type, i.byte_size, i.original_name, i.sort_order,"
    " i.is_primary";

// Tests the standard alphabet only; the URL variant's "-" and "_" are refused.
bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Standard alphabet, complete four-character groups, "=" only as final padding.
// Returns the decoded length, or nothing when the text is not strict Base64.
std::optional<std::size_t> strict_base64_length(std::string_view data) {
    // The empty string passes this test and yields length 0, which the caller has to refuse
    // itself.
    if (data.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < data.size() && data[data.size() - 1 - padding] == '=') {
        ++padding;
    }
    // An "=" anywhere but in the final padding fails here: in "====" two count as padding and the
    // first of the others is refused.
    for (std::size_t i = 0; i < data.size() - padding; ++i) {
        if (!is_base64_char(data[i])) return std::nullopt;
    }
    // Each group of four characters gives three bytes, less one per padding sign: "QUJD" gives 3,
    // "QQ==" gives 4 / 4 * 3 - 2 = 1.
    return data.size() / 4 * 3 - padding;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Path components of `inner` begin with all components of `outer`.
bool contained_in(const fs::path& outer, const fs::path& inner) {
    // Compares whole components rather than characters, so /srv/media does not contain
    // /srv/media-old/a.png although the text begins the same. A path contains itself.
    auto [outer_end, inner_at] =
        std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    (void)inner_at;
    return outer_end == outer.end();
}

// A path such as /srv/media/ ends in an empty component, which contained_in would look for in the
// inner path and not find. The root "/" has no relative part and is left as it is.
fs::path without_trailing_separator(fs::path p) {
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// True when a folder on the way to root/key is a link that cannot be followed
// (dangling or a loop): resolving would stop there and the rest would be taken
// literally, although the link may later lead out of the root.
bool has_unfollowable_link(const fs::path& root, const std::string& key) {
    fs::path walk = root;
    for (const fs::path& part : fs::path(key)) {
        walk /= part;
        std::error_code error;
        const fs::file_status own = fs::symlink_status(walk, error);
        // Nothing exists from here on, so no later part can be a link either.
        if (error || own.type() == fs::file_type::not_found) return false;
        // A link that can be followed is not judged here; the caller resolves it and checks where
        // it ends.
        if (own.type() != fs::file_type::symlink) continue;
        const fs::file_status target = fs::status(walk, error);
        if (error || target.type() == fs::file_type::not_found) return true;
    }
    return false;
}

// Takes HOME when it is set and not empty, then the account's entry in the user database, then the
// working directory.
fs::path home_folder() {
    if (std::optional<std::string> home = env("HOME"); home && !home->empty()) return *home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    std::error_code ignored;
    return fs::current_path(ignored);
}

// The uploaded name without folders or control characters, at most 240 characters.
std::string clean_file_name(const std::optional<std::string>& given) {
    // A missing name, or one that is not valid UTF-8, becomes empty and ends up as the default
    // name below.
    std::string name = given.value_or("");
    if (!text::is_valid_utf8(name)) name.clear();
    // Must come before the search for the last slash, so that Windows paths lose their folders
    // too: "C:\pics\shirt.png" becomes "shirt.png".
    std::replace(name.begin(), name.end(), '\\', '/');
    if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    std::u32string kept;
    for (char32_t cp : text::to_u32(name)) {
        // Drops the C0 controls, DEL and the C1 controls, working on code points so that bytes
        // inside a multi-byte character are not mistaken for controls.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) continue;
        kept.push_back(cp);
    }
    name = text::trim(text::from_u32(kept));
    // A name such as "photos/" has nothing left after its last slash and gets the default too.
    if (name.empty() || name == "." || name == "..") name = "product-image";
    return text::cut(name, kMaxNameLength);
}

// Missing and blank both mean "no colour", so an empty form field is not looked up among the
// variants.
std::optional<std::string> clean_color(const std::optional<std::string>& color) {
    if (!color) return std::nullopt;
    std::string trimmed = text::trim(*color);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The flag is kept as an integer in the table; the view gives it as a boolean.
Record image_view(const Row& row) {
    Record view = row.to_record();
    view["is_primary"] = row["is_primary"].as_bool();
    return view;
}

// Main photo first, then by sort order, with the id settling ties so that the order is stable. It
// runs on the caller's connection.
Record product_images(DatabaseConnection& c, std::int64_t store_id, std::int64_t product_id) {
    Record images = Record::array();
    for (const Row& row : c.execute("SELECT " + std::string(kViewColumns) +
                                        " FROM product_images i"
                                        " WHERE i.store_id = ? AND i.product_id = ?"
                                        " ORDER BY i.is_primary DESC, i.sort_order, i.id",
                                    {store_id, product_id})) {
        images.push_back(image_view(row));
    }
    return images;
}

// Serialises photo writes of one product on PostgreSQL (a no-op lock on SQLite,
// where BEGIN IMMEDIATE already holds the write lock), so the main-image rule
// cannot be broken by two uploads at once. True when the product is shown.
std::optional<bool> lock_product(DatabaseConnection& c, std::int64_t store_id,
                                 std::int64_t product_id) {
    // No row means that the product does not exist in this store, which is told apart from a
    // hidden product (false). Uploading needs true; update and delete call this for the lock alone
    // and ignore the answer.
    std::optional<Row> row =
        c.execute("SELECT active FROM products WHERE id = ? AND store_id = ? " + row_lock_clause(),
                  {product_id, store_id})
            .fetchone();
    if (!row) return std::nullopt;
    return (*row)[0].as_bool();
}

// The colour in the spelling of the product's oldest active variant of that colour.
std::optional<std::string> linked_color(DatabaseConnection& c, std::int64_t store_id,
                                        std::int64_t product_id,
                                        const std::optional<std::string>& color) {
    // A photo without a colour is allowed and needs no matching variant.
    if (!color) return std::nullopt;
    const char* unmatched = "Image color must match one of this product's active colors.";
    // No variant's colour holds a NUL.
    if (color->find('\0') != std::string::npos) throw InvalidValue(unmatched);
    // Only the column is trimmed in SQL, because callers pass the colour through clean_color
    // first. With a variant stored as " Red ", the input "RED" matches and "Red" is returned, so
    // photos and variants share one spelling.
    std::optional<Row> row =
        c.execute(
             "SELECT TRIM(v.color) FROM product_variants v"
             " JOIN products p ON p.id = v.product_id"
             " WHERE p.id = ? AND p.store_id = ? AND p.active = 1 AND v.active = 1"
             " AND v.color IS NOT NULL AND LOWER(TRIM(v.color)) = LOWER(?)"
             " ORDER BY v.id LIMIT 1",
             {product_id, store_id, *color})
            .fetchone();
    if (!row) throw InvalidValue(unmatched);
    return (*row)[0].as_text();
}

// Picks the photo that takes over as main one: lowest sort order, then lowest id. Empty when the
// product has no other photo.
std::optional<std::int64_t> first_photo_except(DatabaseConnection& c, std::int64_t store_id,
                                               std::int64_t product_id, std::int64_t except_id) {
    std::optional<Row> row =
        c.execute(
             "SELECT id FROM product_images WHERE store_id = ? AND product_id = ?"
             " AND id <> ? ORDER BY sort_order, id LIMIT 1",
             {store_id, product_id, except_id})
            .fetchone();
    if (!row) return std::nullopt;
    return (*row)[0].as_int();
}

// Only rows whose flag is set are touched, so the other photos keep their updated_at. Uploading
// passes 0 as `except_id`, since its own row does not exist yet.
void clear_main_flags(DatabaseConnection& c, std::int64_t store_id, std::int64_t product_id,
                      std::int64_t except_id) {
    c.execute(
        "UPDATE product_images SET is_primary = 0, updated_at = CURRENT_TIMESTAMP"
        " WHERE store_id = ? AND product_id = ? AND is_primary <> 0 AND id <> ?",
        {store_id, product_id, except_id});
}

// The error number is passed in, so building the message cannot overwrite it the way it could
// overwrite errno.
[[noreturn]] void fail_io(const std::string& what, int error) {
    throw Error("Product image file could not be " + what + ": " + std::strerror(error));
}

[[noreturn]] void fail_folder(int error) {
    throw Error(std::string("Product image folder could not be created: ") + std::strerror(error));
}

// Creates `folder` and its missing parents, appending each folder this call made
// (outermost first) to `created`; one that already exists, or that another
// upload makes meanwhile, is not ours. False when a parent vanished on the way
// (a refused upload removed its own folders): the caller starts again.
bool make_folders(const fs::path& folder, std::vector<fs::path>& created) {
    // Filled from the innermost folder outwards. With only /m present, /m/store-1/product-2 gives
    // product-2 and then store-1, and the loop below creates them in reverse.
    std::vector<fs::path> missing;
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        std::error_code error;
        // Looks at the entry itself without following it, so a dangling link counts as existing
        // and is not treated as a folder to be made.
        if (fs::symlink_status(at, error).type() != fs::file_type::not_found) break;
        missing.push_back(at);
        // The parent of "/" is "/" again; without this the walk would not end.
        if (at == at.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0755) == 0) {
            created.push_back(*it);
        } else if (errno == ENOENT) {
            // Folders made so far stay in `created`, so the caller can still remove them if it
            // gives up.
            return false;
        } else if (errno != EEXIST) {
            fail_folder(errno);
        }
    }
    return true;
}

// Removes the folders an upload made, innermost first. One that another upload
// has put a file in meanwhile is not empty and stays.
void remove_folders(const std::vector<fs::path>& created) noexcept {
    // rmdir refuses a folder that is not empty, which protects other uploads. Errors are ignored
    // because this runs while another exception is being handled.
    for (auto it = created.rbegin(); it != created.rend(); ++it) ::rmdir(it->c_str());
}

// What an upload left on disk and has to take back if its row cannot be stored. The folders are
// listed outermost first within each attempt.
struct WrittenMedia {
    fs::path file;
    std::vector<fs::path> created_folders;
};

// write may accept only part of the data, so the loop goes on with the rest; a call interrupted by
// a signal is repeated.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_io("written", errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Makes a rename in this folder survive a crash. It is an extra effort: when the folder cannot be
// opened or synced, the upload still goes on.
void sync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

// Checks run from cheap to costly: type, text form, size, then content. Each refusal is an
// InvalidValue with a message of its own kind, and the returned type and extension come from the
// matching table entry, not from the caller's spelling.
ImageBytes _image_bytes(std::string_view data_base64, std::string_view content_type) {
    const ImageType* type = nullptr;
    if (text::is_valid_utf8(content_type)) {
        // Case and surrounding blanks are ignored, so " Image/PNG " is accepted as image/png.
        const std::string wanted = text::lower(text::trim(content_type));
        for (const ImageType& t : ALLOWED_IMAGE_TYPES) {
            if (t.content_type == wanted) type = &t;
        }
    }
    if (!type) throw InvalidValue("Only JPEG and PNG product images are supported.");

    if (!text::is_valid_utf8(data_base64)) throw InvalidValue(kInvalidData);
    std::string data = text::trim(data_base64);
    // A data URL is cut after its first comma. The type named in that prefix is not consulted;
    // `content_type` and the bytes decide.
    if (data.rfind("data:", 0) == 0) {
        std::size_t comma = data.find(',');
        if (comma == std::string::npos) throw InvalidValue(kInvalidData);
        data.erase(0, comma + 1);
    }
    std::optional<std::size_t> length = strict_base64_length(data);
    if (!length) throw InvalidValue(kInvalidData);
    // The size is known from the text alone, so an oversized photo is refused before memory is
    // spent on decoding it. An empty payload gets the same message.
    if (*length == 0 || *length > MAX_IMAGE_BYTES) throw InvalidValue(kTooLarge);
    std::string bytes;
    try {
        bytes = base64_decode(data);
    } catch (const InvalidValue&) {
        // Replaces the decoder's own message, so this failure reads like the other malformed data.
        throw InvalidValue(kInvalidData);
    }

    // Data shorter than the signature compares unequal and is refused as well.
    if (bytes.compare(0, type->leading_bytes.size(), type->leading_bytes) != 0) {
        throw InvalidValue("Product image content does not match its file type.");
    }
    if (type->content_type == "image/png") {
        // In a PNG the IHDR name sits at bytes 12 to 15, after the 8-byte signature and a 4-byte
        // length, well within the first 40 bytes.
        bool has_header = std::string_view(bytes).substr(0, 40).find("IHDR") != std::string::npos;
        // A complete PNG ends with the IEND name and its checksum, so a truncated upload or one
        // with data appended is refused.
        if (!has_header || !ends_with(bytes, std::string_view("IEND\xAE\x42\x60\x82", 8))) {
            throw InvalidValue("PNG product image is incomplete.");
        }
    } else if (!ends_with(bytes, "\xFF\xD9")) {
        // FF D9 is the JPEG end-of-image marker; it must be the last two bytes.
        throw InvalidValue("JPEG product image is incomplete.");
    }
    return ImageBytes{std::move(bytes), std::string(type->content_type),
                      std::string(type->extension)};
}

// Does nothing where legacy schema changes are not allowed. Elsewhere IF NOT EXISTS makes it
// repeatable, which matters because the database functions below call it at their start. The
// UNIQUE storage_key ties each file to at most one row.
void ensure_product_image_tables() {
    if (!legacy_schema_changes_allowed()) return;
    Connection c = get_connection();
    c->executescript(R"sql(
        CREATE TABLE IF NOT EXISTS product_images (
            id INTEGER PRIMARY KEY AUTOINCREMENT,
            store_id INTEGER NOT NULL REFERENCES stores(id) ON DELETE CASCADE,
            product_id INTEGER NOT NULL REFERENCES products(id) ON DELETE CASCADE,
            color TEXT,
            storage_key TEXT NOT NULL UNIQUE,
            content_type TEXT NOT NULL,
            byte_size INTEGER NOT NULL,
            original_name TEXT,
            sort_order INTEGER NOT NULL DEFAULT 0,
            is_primary INTEGER NOT NULL DEFAULT 0,
            created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,
            updated_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP
        );
        CREATE INDEX IF NOT EXISTS idx_product_images_product
            ON product_images(store_id, product_id, is_primary, sort_order, id);
    )sql");
    c->commit();
}

// Reads the setting on each call. The result is absolute, has its links resolved and carries no
// trailing separator; contained_in relies on both of its paths having this form.
fs::path media_root() {
    fs::path root;
    std::string configured = env_or("PRODUCT_MEDIA_ROOT", "");
    if (!configured.empty()) {
        // Only "~" alone and "~/..." are expanded, as no shell has done it here. A form such as
        // "~name" is taken as an ordinary folder name.
        if (configured == "~") {
            root = home_folder();
        } else if (configured.rfind("~/", 0) == 0) {
            root = home_folder() / configured.substr(2);
        } else {
            root = configured;
        }
    } else {
        root = data_dir() / "product-media";
    }
    std::error_code error;
    fs::path absolute = fs::absolute(root, error);
    // weakly_canonical accepts a tail that does not exist yet, so the folder need not be there
    // before the first upload.
    if (!error) absolute = fs::weakly_canonical(absolute, error);
    if (error) throw Error("Product media folder could not be resolved: " + error.message());
    return without_trailing_separator(absolute);
}

// Turns a storage key into an absolute path, or raises InvalidValue. The text is checked first,
// then the links on the way, then the resolved result; the last check is needed because a working
// link inside the folder may point outside it.
fs::path resolve_media_path(std::string_view storage_key) {
    if (storage_key.find('\0') != std::string_view::npos || !text::is_valid_utf8(storage_key)) {
        throw InvalidValue(kInvalidKey);
    }
    std::string key = text::trim(storage_key);
    // Done before the component check, so that "..\x" is seen as a ".." component as well.
    std::replace(key.begin(), key.end(), '\\', '/');
    if (key.empty() || key.front() == '/') throw InvalidValue(kInvalidKey);
    // Goes through the components one by one. For "store-1/.." it looks at 0 to 7, "store-1", then
    // at 8 to 10, "..", and refuses. A name that merely contains two dots, such as "a..b", passes.
    for (std::size_t start = 0; start <= key.size();) {
        std::size_t end = key.find('/', start);
        if (end == std::string::npos) end = key.size();
        if (std::string_view(key).substr(start, end - start) == "..") {
            throw InvalidValue(kInvalidKey);
        }
        start = end + 1;
    }
    const fs::path root = media_root();
    if (has_unfollowable_link(root, key)) throw InvalidValue(kInvalidKey);
    fs::path resolved;
    try {
        // Brought into the same form as media_root's result, so the two can be compared component
        // by component.
        resolved = without_trailing_separator(fs::weakly_canonical(root / key));
    } catch (const fs::filesystem_error&) {
        // A link loop or an unreadable folder: the key cannot be shown to stay inside.
        throw InvalidValue(kInvalidKey);
    }
    if (!contained_in(root, resolved)) throw InvalidValue(kInvalidKey);
    return resolved;
}

// The first 16 hex digits of the digest tie the name to the content. The random part keeps two
// uploads of the same photo apart, as each needs its own file and its own unique key.
std::string media_file_name(std::string_view bytes, std::string_view extension) {
    return sha256_hex(bytes).substr(0, 16) + "-" + uuid4_hex() + std::string(extension);
}

namespace {

// Writes the file whole or not at all (temporary file, fsync, rename, fsync of the
// folder) and tells which folders it had to make, so a refused upload can take
// them away again. File-system failures raise Error.
WrittenMedia write_media(std::string_view storage_key, std::string_view bytes) {
    const fs::path target = resolve_media_path(storage_key);
    WrittenMedia written;
    try {
        // A folder removed by a refused upload between our steps is made again.
        for (int attempt = 1;; ++attempt) {
            // Three attempts in all: a folder that vanishes during the first two leads to a new
            // round, during the third to an error.
            const bool last = attempt == 3;
            if (!make_folders(target.parent_path(), written.created_folders)) {
                if (last) fail_folder(ENOENT);
                continue;
            }
            // A folder on the way may have been swapped for a link since the check.
            std::error_code error;
            // canonical, unlike weakly_canonical, needs the folder to exist, and it does after
            // make_folders unless someone removed it meanwhile.
            const fs::path folder = fs::canonical(target.parent_path(), error);
            if (error) {
                if (error == std::errc::no_such_file_or_directory && !last) continue;
                fail_folder(error.value());
            }
            if (!contained_in(media_root(), folder)) throw InvalidValue(kInvalidKey);
            // Built on the resolved folder that was just checked, not on `target`, so the steps
            // below no longer pass through links seen earlier.
            const fs::path final_path = folder / target.filename();
            // The temporary file lies in the same folder because rename replaces a file in one
            // step only within one file system.
            fs::path temp_path = final_path;
            temp_path += ".tmp";

            // O_EXCL refuses a temporary file that already exists and O_NOFOLLOW a link in its
            // place, so no other file is written through this name.
            int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0644);
            if (fd < 0) {
                if (errno == ENOENT && !last) continue;
                fail_io("created", errno);
            }
            try {
                write_all(fd, bytes);
                // The content must reach the disk before the rename, otherwise a crash could leave
                // the final name on an incomplete file.
                if (::fsync(fd) != 0) fail_io("synced", errno);
                if (::close(fd) != 0) {
                    // The descriptor is given up even when close fails. Cleared here, it is not
                    // closed a second time in the handler, where the number might already belong
                    // to another thread's file.
                    fd = -1;
                    fail_io("closed", errno);
                }
                fd = -1;
                if (::rename(temp_path.c_str(), final_path.c_str()) != 0) {
                    fail_io("renamed", errno);
                }
            } catch (...) {
                // Still open only when writing or syncing failed.
                if (fd >= 0) ::close(fd);
                ::unlink(temp_path.c_str());
                throw;
            }
            // After the rename, since it is the new directory entry that has to be made durable.
            sync_folder(folder);
            written.file = final_path;
            return written;
        }
    } catch (...) {
        // Covers the folders of all attempts, and also the refusal of a folder that lies outside
        // the root.
        remove_folders(written.created_folders);
        throw;
    }
}

}  // namespace

// For callers that need only the path. The list of created folders is dropped, so after a success
// they cannot be taken back through this function.
fs::path write_media_file(std::string_view storage_key, std::string_view bytes) {
    return write_media(storage_key, bytes).file;
}

// An unknown product, or one of another store, gives an empty list rather than an error.
Record list_product_images(std::int64_t store_id, std::int64_t product_id) {
    ensure_product_image_tables();
    Connection c = get_connection();
    return product_images(*c, store_id, product_id);
}

// Photos of hidden products are left out by the join. Rows come grouped by product, each group in
// the same order as a single product's list.
Record list_store_product_images(std::int64_t store_id) {
    ensure_product_image_tables();
    Connection c = get_connection();
    Record images = Record::array();
    for (const Row& row :
         c->execute("SELECT " + std::string(kViewColumns) +
                        " FROM product_images i"
                        " JOIN products p ON p.id = i.product_id AND p.store_id = i.store_id"
                        " WHERE i.store_id = ? AND p.active = 1"
                        " ORDER BY i.product_id, i.is_primary DESC, i.sort_order, i.id",
                    {store_id})) {
        images.push_back(image_view(row));
    }
    return images;
}

// All three ids must agree, so a photo cannot be fetched through another store or product. The
// record is the full row, storage key included.
std::optional<Record> get_product_image(std::int64_t store_id, std::int64_t product_id,
                                        std::int64_t image_id) {
    ensure_product_image_tables();
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute("SELECT " + std::string(kImageColumns) +
                       " FROM product_images WHERE id = ? AND store_id = ? AND product_id = ?",
                   {image_id, store_id, product_id})
            .fetchone();
    if (!row) return std::nullopt;
    return row->to_record();
}

// The file is written before the transaction begins. A committed row therefore has its file in
// place, and the product lock is not held during slow disk work. The price is the cleanup below
// when the database refuses the upload.
Record create_product_image(std::int64_t store_id, std::int64_t product_id,
                            const NewProductImage& image) {
    ensure_product_image_tables();
    const std::optional<std::string> color = clean_color(image.color);
    const std::string original_name = clean_file_name(image.filename);
    const ImageBytes checked = _image_bytes(image.data_base64, image.content_type);
    // For store 3 and product 7 the key starts with "store-3/product-7/". It is relative, and
    // media_root supplies the rest each time it is resolved.
    const std::string key = "store-" + std::to_string(store_id) + "/product-" +
                            std::to_string(product_id) + "/" +
                            media_file_name(checked.bytes, checked.extension);
    const WrittenMedia written = write_media(key, checked.bytes);

    try {
        Connection c = get_connection();
        Transaction tx(*c);
        std::optional<bool> shown = lock_product(*c, store_id, product_id);
        // A product that is missing and one that is hidden get the same answer.
        if (!shown || !*shown) throw InvalidValue("Product is not available.");
        const std::optional<std::string> stored_color =
            linked_color(*c, store_id, product_id, color);
        // Runs before the insert, so the new row is not affected by it.
        if (image.is_primary) clear_main_flags(*c, store_id, product_id, 0);
        // Puts the photo at the end: with orders 0, 1 and 4 it gets 5. Without any photo MAX is
        // null, the sum is null too, and COALESCE gives 0. The product lock keeps two uploads from
        // reading the same maximum.
        const std::int64_t sort_order =
            c->execute(
                 "SELECT COALESCE(MAX(sort_order) + 1, 0) FROM product_images"
                 " WHERE store_id = ? AND product_id = ?",
                 {store_id, product_id})
                .fetchone()
                .value()[0]
                .as_int();
        const std::int64_t id = insert_and_return_id(
            *c,
            "INSERT INTO product_images (store_id, product_id, color, storage_key, content_type,"
            " byte_size, original_name, sort_order, is_primary)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {store_id, product_id, stored_color, key, checked.content_type,
             static_cast<std::int64_t>(checked.bytes.size()), original_name, sort_order,
             image.is_primary});
        const std::int64_t count =
            c->execute("SELECT COUNT(*) FROM product_images WHERE store_id = ? AND product_id = ?",
                       {store_id, product_id})
                .fetchone()
                .value()[0]
                .as_int();
        // The count includes the new row, so 1 means it is the product's first photo. That one
        // becomes the main photo even if the caller did not ask for it.
        if (count == 1) c->execute("UPDATE product_images SET is_primary = 1 WHERE id = ?", {id});
        tx.commit();
    } catch (...) {
        // Leave the media folder as it was before this upload.
        std::error_code ignored;
        // The file goes first, because the folders can be removed only when empty. The transaction
        // and the connection are already destroyed when this handler runs.
        fs::remove(written.file, ignored);
        remove_folders(written.created_folders);
        throw;
    }
    // Outside the try block: if this read fails, the committed photo keeps its file.
    return list_product_images(store_id, product_id);
}

// Replaces both the colour and the main flag. A change without a colour therefore clears the
// stored one; it does not mean "leave as it is".
Record update_product_image(std::int64_t store_id, std::int64_t product_id, std::int64_t image_id,
                            const ProductImageChange& change) {
    ensure_product_image_tables();
    Connection c = get_connection();
    Transaction tx(*c);
    // Taken before the photo is read, so that its main flag cannot be changed by another writer in
    // between.
    lock_product(*c, store_id, product_id);
    std::optional<Row> photo = c->execute(
                                    "SELECT is_primary FROM product_images"
                                    " WHERE id = ? AND store_id = ? AND product_id = ?",
                                    {image_id, store_id, product_id})
                                   .fetchone();
    if (!photo) throw InvalidValue("Product image is not available.");
    const std::optional<std::string> stored_color =
        linked_color(*c, store_id, product_id, clean_color(change.color));
    // Three cases. Made main: the others lose the flag. Main until now but no longer: the next
    // photo takes over, and without one the change is refused. Not main before or after: no other
    // row is touched. With A main and B beside it, unsetting A promotes B; unsetting B changes
    // nothing else.
    if (change.is_primary) {
        clear_main_flags(*c, store_id, product_id, image_id);
    } else if ((*photo)[0].as_bool()) {
        std::optional<std::int64_t> next = first_photo_except(*c, store_id, product_id, image_id);
        if (!next) throw InvalidValue("A product with images must keep one main image.");
        c->execute(
            "UPDATE product_images SET is_primary = 1, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
            {*next});
    }
    c->execute(
        "UPDATE product_images SET color = ?, is_primary = ?, updated_at = CURRENT_TIMESTAMP"
        " WHERE id = ?",
        {stored_color, change.is_primary, image_id});
    tx.commit();
    return product_images(*c, store_id, product_id);
}

// The inner block ends the transaction and gives up the connection before the file is touched and
// before the final list opens its own.
Record delete_product_image(std::int64_t store_id, std::int64_t product_id, std::int64_t image_id) {
    ensure_product_image_tables();
    std::string key;
    {
        Connection c = get_connection();
        Transaction tx(*c);
        lock_product(*c, store_id, product_id);
        std::optional<Row> photo = c->execute(
                                        "SELECT storage_key, is_primary FROM product_images"
                                        " WHERE id = ? AND store_id = ? AND product_id = ?",
                                        {image_id, store_id, product_id})
                                       .fetchone();
        if (!photo) throw InvalidValue("Product image is not available.");
        // Read before the row is deleted, as it is the only record of where the file lies.
        key = (*photo)[0].as_text();
        c->execute("DELETE FROM product_images WHERE id = ?", {image_id});
        // Only the loss of the main photo calls for a successor. When the last photo goes there is
        // none, and the product is left without photos.
        if ((*photo)[1].as_bool()) {
            if (auto next = first_photo_except(*c, store_id, product_id, image_id)) {
                c->execute("UPDATE product_images SET is_primary = 1 WHERE id = ?", {*next});
            }
        }
        tx.commit();
    }
    const fs::path file = resolve_media_path(key);
    // Comes after the commit, so a failed transaction does not leave a row without its file. A
    // file that is already gone is accepted; another failure is raised although the row's removal
    // stands.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) fail_io("removed", errno);
    return list_product_images(store_id, product_id);
}

// The colour is a preference, not a filter. With a blue main photo and a red one, "red" returns
// the red photo and "green" the blue one. Empty only when the product has no photo.
std::optional<Record> get_preferred_product_image(std::int64_t store_id, std::int64_t product_id,
                                                  const std::optional<std::string>& color) {
    ensure_product_image_tables();
    const std::optional<std::string> wanted = clean_color(color);
    Connection c = get_connection();
    std::string sql = "SELECT " + std::string(kImageColumns) +
                      " FROM product_images WHERE store_id = ? AND product_id = ? ORDER BY ";
    Params params{store_id, product_id};
    // A colour holding a NUL matches no photo, so it prefers none.
    if (wanted && wanted->find('\0') == std::string::npos) {
        // Photos without a colour compare as null and fall into the ELSE branch, behind the
        // matches.
        sql += "CASE WHEN LOWER(color) = LOWER(?) THEN 0 ELSE 1 END, ";
        // Appended last because its "?" is the third in the statement, after the two ids.
        params.emplace_back(*wanted);
    }
    sql += "is_primary DESC, sort_order, id LIMIT 1";
    std::optional<Row> row = c->execute(sql, params).fetchone();
    if (!row) return std::nullopt;
    return row->to_record();
}

// The key is compared exactly as given, without the trimming and slash conversion of
// resolve_media_path. The store must match too, so a key of another store finds nothing.
std::optional<Record> get_product_image_by_storage_key(std::int64_t store_id,
                                                       std::string_view storage_key) {
    ensure_product_image_tables();
    // No stored key holds a NUL.
    if (storage_key.find('\0') != std::string_view::npos) return std::nullopt;
    Connection c = get_connection();
    std::optional<Row> row =
        c->execute("SELECT " + std::string(kImageColumns) +
                       " FROM product_images WHERE store_id = ? AND storage_key = ?",
                   {store_id, storage_key})
            .fetchone();
    if (!row) return std::nullopt;
    return row->to_record();
}

}  // namespace quilvane::database::product_image_repository
