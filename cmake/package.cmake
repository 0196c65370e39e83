# Packaging is added with the Windows release.
