# Copies server.py and the payload into the server resources, anew each time,
# so that a file removed from the sources does not live on in the package.
# Run as: cmake -D SOURCE=<serverside> -D RESOURCES=<Resources> -P package.cmake
file(REMOVE_RECURSE "${RESOURCES}/payload")
file(MAKE_DIRECTORY "${RESOURCES}")
file(COPY "${SOURCE}/server.py" DESTINATION "${RESOURCES}")
file(COPY "${SOURCE}/payload" DESTINATION "${RESOURCES}"
  PATTERN "__pycache__" EXCLUDE
  PATTERN "*.pyc" EXCLUDE)
