// Stands in for a layer that has only headers, so that every layer is a library.
