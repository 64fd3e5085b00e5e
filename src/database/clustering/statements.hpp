#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The k-means statements exactly as sent: their layout is part of the text that the server
// prepares, caches and logs, so blanks and line feeds are not cosmetic.
namespace database::clustering::statements {

inline constexpr std::string_view drop_work_table = "drop table if exists clustering.cl_data";
inline constexpr std::string_view create_work_table_prefix =
    "create table clustering.cl_data as select * from ";
// The load's last step: records which table the copy holds and reads it once, so that a run
// knows what it clusters and later results know whether they still belong to the work table.
// $1 the schema and $2 the table, as the page sent them.
inline constexpr std::string_view record_load =
    "select clustering.load_py(source_schema=>$1, source_table=>$2)";
inline constexpr std::string_view preprocess = "select clustering.preprocessing_py()";

inline constexpr std::string_view run =
    "SELECT clustering.kmeans_py \n"
    "            (\n"
    "                n_clusters=>$1,\n"
    "                init=>$2,\n"
    "                n_init=>$3,\n"
    "                algorithm=>$4,\n"
    "                max_iter=>$5,\n"
    "                tol=>$6,\n"
    "                random_state=>$7\n"
    "            ) AS result\n"
    "        ";

inline constexpr std::string_view row_count = "SELECT count(*) AS count FROM clustering.cl_data";

inline constexpr std::string_view column_count =
    "\n"
    "            SELECT count(*) AS count\n"
    "            FROM information_schema.columns\n"
    "            WHERE table_name = 'cl_data' \n"
    "            AND table_schema = 'clustering';\n"
    "    ";

inline constexpr std::string_view elbow =
    "SELECT clustering.elbow_py\n"
    "            (\n"
    "                n_max=>$1,\n"
    "                init=>$2,\n"
    "                n_init=>$3,\n"
    "                algorithm=>$4,\n"
    "                max_iter=>$5,\n"
    "                tol=>$6,\n"
    "                random_state=>$7\n"
    "            ) AS result\n"
    "        ";

inline constexpr std::string_view elbow_points =
    "\n"
    "            SELECT\n"
    "                k AS x,\n"
    "                inertia AS y\n"
    "            FROM\n"
    "                clustering.cl_elbow\n"
    "            ORDER BY k\n"
    "        ";

inline constexpr std::string_view silhouette =
    "SELECT \n"
    "            silhouette_py::Integer AS result\n"
    "        FROM\n"
    "            clustering.silhouette_py\n"
    "                (\n"
    "                    n_max=>$1,\n"
    "                    init=>$2,\n"
    "                    n_init=>$3,\n"
    "                    algorithm=>$4,\n"
    "                    max_iter=>$5,\n"
    "                    tol=>$6,\n"
    "                    random_state=>$7\n"
    "                )\n"
    "        ";

inline constexpr std::string_view silhouette_points =
    "\n"
    "            SELECT\n"
    "                k AS x,\n"
    "                silhouette_index AS y\n"
    "            FROM\n"
    "                clustering.cl_silhouette\n"
    "            ORDER BY k\n"
    "        ";

inline constexpr std::string_view centroids = "select * from clustering.centroids_py()";
inline constexpr std::string_view centroid_table = "SELECT * FROM clustering.cl_centroids";

inline constexpr std::string_view summary =
    "\n"
    "            SELECT\n"
    "                cluster,\n"
    "                count,\n"
    "                percentage\n"
    "            FROM\n"
    "                clustering.summary_py()\n"
    "        ";

inline constexpr std::string_view results = "select * from clustering.result_py()";

// The largest page whose first row number (page x 10) still fits a signed 32-bit OFFSET.
inline constexpr std::int32_t last_results_page = 214'748'364;

// One page of ten labelled rows; page must lie in 0..last_results_page.
std::string results_page(std::int32_t page);

}  // namespace database::clustering::statements
