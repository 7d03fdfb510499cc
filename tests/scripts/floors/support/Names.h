// A bottom-floor header.
