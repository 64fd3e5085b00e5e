#pragma once

#include "database/csv/encoding_frontend.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace database::csv {

// How the server is to read the import's copy of a file. The server knows no encoding by the
// names "UTF16" and "MAC", so files in those two encodings are copied decoded to UTF-8 (as the
// preview decodes them, byte-order mark included) and read as UTF8; every other encoding is
// copied byte for byte and read under its own name.
struct ServerCopyPlan {
  bool transcode_to_utf8 = false;
  std::string_view copy_encoding_name;
};

ServerCopyPlan server_copy_plan(EncodingFrontend encoding);

// Writes the copy at `target` (a new file) with the source's permission bits, following `plan`.
// Throws runtime::CommandError("Error copiando el archivo a la carpeta temporal: " + cause).
void copy_for_server(const std::string& source, const std::filesystem::path& target,
                     EncodingFrontend encoding, const ServerCopyPlan& plan);

// The path as UTF-8 text for the statement; throws runtime::CommandError("Error obteniendo la
// ruta de destino, ¿Tiene caracteres Especiales?") when its bytes are not valid UTF-8.
std::string path_text(const std::filesystem::path& path);

}  // namespace database::csv
