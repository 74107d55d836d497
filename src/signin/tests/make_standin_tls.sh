#!/bin/sh
# Makes a throw-away certificate authority for the stand-in providers, a server certificate for
# 127.0.0.1 signed by it, and the authority as a C++ string literal for the stand-in program.
# The authority's key is deleted at once: nothing else can ever be signed by it.
#
#   make_standin_tls.sh <output folder>
set -eu
out=$1
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
    -subj "/CN=Zemvari stand-in test authority" -keyout "$work/ca.key" -out "$work/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' > "$work/ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 3650 -extfile "$work/ext" -out "$work/server.pem" 2>/dev/null
cp "$work/server.key" "$work/server.pem" "$work/ca.pem" "$out/"
chmod 600 "$out/server.key"
{ printf 'R"PEM('; cat "$work/ca.pem"; printf ')PEM",\n'; } > "$out/trust_anchors.inc"
