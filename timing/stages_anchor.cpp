// Keeps the library non-empty while its stages are being built.
