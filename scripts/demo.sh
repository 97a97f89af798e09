#!/usr/bin/env bash
# Runs the mail service in this console on a ready demo configuration.
# Its machine (registry, mail folders, log) is ./demo-home; Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ ! -x build/quillpost ] || [ ! -x build/quillreg ]; then
  scripts/install-deps.sh
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQP_BUILD_TESTS=OFF >/dev/null
  cmake --build build -j"${QP_JOBS:-2}" --target quillpost quillreg
fi

export QUILLPOST_HOME="$root/demo-home"
mkdir -p "$QUILLPOST_HOME"
SMTP_PORT=${SMTP_PORT:-2525}
POP3_PORT=${POP3_PORT:-1110}
SMTPS_PORT=${SMTPS_PORT:-2465}
POP3S_PORT=${POP3S_PORT:-1995}

# A self-signed certificate for the demo's encryption (STARTTLS, STLS and the
# implicit TLS ports), made once.
tls="$QUILLPOST_HOME/tls"
if [ ! -s "$tls/demo.crt" ] || [ ! -s "$tls/demo.key" ]; then
  mkdir -p "$tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$tls/demo.key" -out "$tls/demo.crt" 2>/dev/null
  chmod 600 "$tls/demo.key"
fi

# The demo machine: two accounts, one local domain, a trace log beside it,
# messages up to 50 MB.
# Lists are serialised as a 16-bit count and length-prefixed texts.
build/quillreg import /dev/stdin <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\software\\Orvalen\\Mail Service\\Settings]
"MailFolder"="c:\\\\Mailboxes\\\\"
"Port"=dword:$(printf '%08x' "$POP3_PORT")
"SmtpPort"=dword:$(printf '%08x' "$SMTP_PORT")
"LogLevel"=dword:00000002
"LogPath"="$QUILLPOST_HOME"
"AuthRemote"=dword:00000001
"Timeout"=dword:0000003c
"MaxMessageSize"=dword:$(printf '%08x' $((50 * 1024 * 1024)))
"TlsCertificate"="$tls/demo.crt"
"TlsPrivateKey"="$tls/demo.key"
"SmtpsPort"=dword:$(printf '%08x' "$SMTPS_PORT")
"Pop3sPort"=dword:$(printf '%08x' "$POP3S_PORT")

[HKEY_LOCAL_MACHINE\\software\\Orvalen\\Mail Service\\Domains]
"Extensions"=hex:01,00,09,64,65,6d,6f,2e,74,65,73,74

[HKEY_LOCAL_MACHINE\\software\\Orvalen\\Mail Service\\UserAccounts]
"Users"=hex:02,00,05,61,6c,69,63,65,0a,41,6c,69,63,65,20,44,65,6d,6f,06,73,65,63,72,65,74,05,61,64,6d,69,6e,0d,41,64,6d,69,6e,69,73,74,72,61,74,6f,72,06,73,65,63,72,65,74
REG

cat <<TXT
Kestrune Mail Service demo: SMTP on port $SMTP_PORT, POP3 on port $POP3_PORT (both with
STARTTLS/STLS), SMTP with implicit TLS on port $SMTPS_PORT, POP3 with implicit TLS on port $POP3S_PORT.
Accounts: alice / secret and admin / secret; local domain demo.test.
Mail folders: $QUILLPOST_HOME/drive_c/Mailboxes; trace log: $QUILLPOST_HOME/Mailtrace.log

Send a message (in another terminal):
  printf 'Subject: Hello\r\n\r\nHi Alice!\r\n' | curl -s smtp://127.0.0.1:$SMTP_PORT --mail-from bob@example.org --mail-rcpt alice@demo.test -T -
Fetch it:
  curl -s pop3://alice:secret@127.0.0.1:$POP3_PORT/1

With encryption (the certificate is self-signed: trust it with --cacert, or skip the check with -k):
  printf 'Subject: Hello\r\n\r\nHi Alice!\r\n' | curl -s --ssl-reqd --cacert $tls/demo.crt smtp://127.0.0.1:$SMTP_PORT --user alice:secret --mail-from alice@demo.test --mail-rcpt alice@demo.test -T -
  printf 'Subject: Hello\r\n\r\nHi Alice!\r\n' | curl -s -k smtps://127.0.0.1:$SMTPS_PORT --user alice:secret --mail-from alice@demo.test --mail-rcpt alice@demo.test -T -
  curl -s --ssl-reqd --cacert $tls/demo.crt pop3://alice:secret@127.0.0.1:$POP3_PORT/1
  curl -s -k pop3s://alice:secret@127.0.0.1:$POP3S_PORT/1

TXT
exec build/quillpost -d
