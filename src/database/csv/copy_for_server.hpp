#pragma once

#include "database/csv/encoding_frontend.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace database::csv {

// How the server is to read the import's copy of a file, so that it reads the text the preview
// showed. A byte-order mark decides the file's encoding over the chosen one, as in the preview: a
// UTF-8 file is copied byte for byte and read as UTF8 (its mark stands in the header line, which
// the server skips), a UTF-16 one is copied decoded to UTF-8. Without a mark, the server knows no
// encoding by the names "UTF16" and "MAC", so files in those two are copied decoded to UTF-8 (as
// the preview decodes them) and read as UTF8; every other encoding is copied byte for byte and
// read under its own name.
struct ServerCopyPlan {
  bool transcode_to_utf8 = false;
  std::string_view copy_encoding_name;
};

// The plan for a file that begins with `start` (its first three bytes, or the whole file when
// shorter).
ServerCopyPlan server_copy_plan(std::string_view start, EncodingFrontend encoding);

// Writes the copy at `target` (a new file) with the source's permission bits, following the plan
// for the source's first bytes, and answers that plan. Throws runtime::CommandError("Error
// copiando el archivo a la carpeta temporal: " + cause).
ServerCopyPlan copy_for_server(const std::string& source, const std::filesystem::path& target,
                               EncodingFrontend encoding);

// The path as UTF-8 text for the statement; throws runtime::CommandError("Error obteniendo la
// ruta de destino, ¿Tiene caracteres Especiales?") when its bytes are not valid UTF-8.
std::string path_text(const std::filesystem::path& path);

}  // namespace database::csv
