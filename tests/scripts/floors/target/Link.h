// A top-floor header.
