# Zips an app bundle with its Unix modes and symbolic links (unzip restores
# both), writing beside the output and renaming into place.
# Run in the bundle's folder as:
#   cmake -D APP=<Name>.app -D OUTPUT=<archive.zip> -P zip-app.cmake
file(REMOVE "${OUTPUT}.partial")
file(ARCHIVE_CREATE OUTPUT "${OUTPUT}.partial" PATHS "${APP}" FORMAT zip)
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
