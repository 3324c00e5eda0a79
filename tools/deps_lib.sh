# Sourced by the set-up scripts: a private apt configuration (its own source
# list and state folders in the cache) for downloading Debian source packages of
# newer suites (and of this machine's own suite, whose source lists apt
# itself does not carry here). Expects CACHE, APT_DIR, say and die from the caller.
# ------------------------------------------------- private apt for source packages
# The mirror is whatever this machine's apt already uses; nothing here names it.
mirror_uri() {
  local uri=""
  if ls /etc/apt/sources.list.d/*.sources >/dev/null 2>&1; then
    uri=$(awk '/^URIs:/ {u=$2} /^Suites:/ && u != "" && $0 ~ /bookworm([^-]|$)/ {print u; exit}' \
          /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' \
          /etc/apt/sources.list || true)
  fi
  [ -n "$uri" ] || die "cannot find the Debian mirror in this machine's apt sources"
  echo "$uri"
}

APT_OPTS=()
private_apt() {
  if [ "${#APT_OPTS[@]}" -gt 0 ]; then return; fi
  local uri
  uri=$(mirror_uri)
  mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" "$APT_DIR/etc"
  cat > "$APT_DIR/etc/sources.list" <<SRC
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri trixie main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri unstable main
SRC
  APT_OPTS=(-o "Dir::Etc::SourceList=$APT_DIR/etc/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
            -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache"
            -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
  say "updating the private source-package lists"
  apt-get "${APT_OPTS[@]}" update -qq >/dev/null 2>&1 || die "apt-get update of the source suites failed"
}

# fetch_source PACKAGE VERSION DEST: unpacks the Debian source package into DEST
# (kept in the cache, so it is downloaded once).
fetch_source() {
  local pkg="$1" ver="$2" dest="$3"
  if [ -d "$dest" ]; then return; fi
  private_apt
  local work="$CACHE/src/.download-$pkg-$ver"
  rm -rf "$work"; mkdir -p "$work"
  say "downloading source package $pkg $ver"
  (cd "$work" && apt-get "${APT_OPTS[@]}" source -qq --download-only "$pkg=$ver" >/dev/null 2>&1) \
    || die "cannot download Debian source package '$pkg' version $ver"
  (cd "$work" && dpkg-source -x --skip-patches *.dsc unpacked >/dev/null 2>&1 || dpkg-source -x *.dsc unpacked >/dev/null) \
    || die "cannot unpack Debian source package '$pkg'"
  mkdir -p "$(dirname "$dest")"
  mv "$work/unpacked" "$dest"
  rm -rf "$work"
}

