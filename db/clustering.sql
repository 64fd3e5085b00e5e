-- Schema clustering: k-means over the work table clustering.cl_data, run inside the database.
CREATE SCHEMA IF NOT EXISTS clustering;

CREATE TABLE IF NOT EXISTS clustering.cl_elbow (
    k int4 PRIMARY KEY,
    inertia float8 NOT NULL
);

CREATE TABLE IF NOT EXISTS clustering.cl_silhouette (
    k int4 PRIMARY KEY,
    silhouette_index float8 NOT NULL
);
