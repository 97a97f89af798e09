"""Encryption end to end: STARTTLS and STLS, the implicit TLS ports, the
refusal of passwords in the clear, and the handshake's hygiene, with real
clients (smtplib, poplib, curl, openssl s_client, swaks) against the real
program. Every test makes its own self-signed certificate. Loopback only."""

import os
import poplib
import smtplib
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qptest  # noqa: E402
from smtpkit import CLIENT_NAME, Dialogue, files, read, start, wait_for  # noqa: E402

NO_CHECK = ssl._create_unverified_context()
CIPHER_LINE = "TLS established: TLSv1.3 TLS_AES_256_GCM_SHA384"


def make_certificate(machine, name, common_name="mail.d1.test"):
    """A self-signed certificate and its key in the machine's drive c:;
    returns their c:\\ path texts."""
    folder = machine.native("c:\\tls")
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, name + ".crt"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=" + common_name, "-keyout", key, "-out", cert],
                   check=True, capture_output=True, timeout=60)
    return "c:\\tls\\%s.crt" % name, "c:\\tls\\%s.key" % name


def start_tls_server(machine, **settings):
    cert, key = make_certificate(machine, "server")
    values = dict(TlsCertificate=cert, TlsPrivateKey=key, SmtpsPort=qptest.free_port(),
                  Pop3sPort=qptest.free_port())
    values.update(settings)
    server = start(machine, **values)
    server.wait_port(values["SmtpsPort"])
    server.wait_port(values["Pop3sPort"])
    return server, values


def peer_common_name(port, starttls=None):
    """The subject CN of the certificate the server shows on a new connection."""
    args = ["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-brief"]
    if starttls:
        args += ["-starttls", starttls]
    out = subprocess.run(args, input=b"", capture_output=True, timeout=30)
    text = (out.stdout + out.stderr).decode("latin-1")
    for line in text.splitlines():
        if line.startswith("Peer certificate:"):
            return line.split("CN = ")[-1].strip()
    raise AssertionError("no peer certificate: %r" % text)


def curl(*args, body=None):
    command = ["curl", "-sS", "--max-time", "30", "--noproxy", "*", "-k", "--ssl-reqd"] + list(args)
    if body is not None:
        handle = tempfile.NamedTemporaryFile(delete=False)
        handle.write(body)
        handle.close()
        command += ["-T", handle.name]
    try:
        return subprocess.run(command, capture_output=True, timeout=60)
    finally:
        if body is not None:
            os.unlink(handle.name)


class EncryptedClientsTest(qptest.MachineTestCase):
    def setUp(self):
        super().setUp()
        self.server, self.values = start_tls_server(self.machine)

    def send_with_smtplib(self, subject):
        with smtplib.SMTP("127.0.0.1", self.server.smtp_port, local_hostname=CLIENT_NAME, timeout=30) as c:
            c.starttls(context=NO_CHECK)
            c.login("joe", "secret")
            c.send_message(self.message(subject))

    def send_with_smtp_ssl(self, subject):
        with smtplib.SMTP_SSL("127.0.0.1", self.values["SmtpsPort"], local_hostname=CLIENT_NAME,
                              timeout=30, context=NO_CHECK) as c:
            c.login("joe", "secret")
            c.send_message(self.message(subject))

    def send_with_curl(self, subject):
        result = curl("smtp://127.0.0.1:%d/%s" % (self.server.smtp_port, CLIENT_NAME),
                      "--mail-from", "joe@d1.test", "--mail-rcpt", "ann@d1.test", "--user", "joe:secret",
                      body=self.message(subject).as_bytes())
        self.assertEqual(result.returncode, 0, result.stderr)

    def send_with_swaks(self, subject):
        result = subprocess.run(["swaks", "--tls", "--server", "127.0.0.1", "--port", str(self.server.smtp_port),
                                 "--helo", CLIENT_NAME, "--from", "joe@d1.test", "--to", "ann@d1.test",
                                 "--auth", "LOGIN", "--auth-user", "joe", "--auth-password", "secret",
                                 "--header", "Subject: " + subject, "--body", "by swaks"],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    @staticmethod
    def message(subject):
        import email.message
        msg = email.message.EmailMessage()
        msg["From"], msg["To"], msg["Subject"] = "joe@d1.test", "ann@d1.test", subject
        msg.set_content("sent encrypted\n")
        return msg

    def test_senders(self):
        senders = [("smtplib starttls", self.send_with_smtplib), ("SMTP_SSL", self.send_with_smtp_ssl),
                   ("curl", self.send_with_curl), ("swaks", self.send_with_swaks)]
        for subject, send in senders:
            with self.subTest(subject):
                before = len(files(self.machine, "ann"))
                send(subject)
                wait_for(lambda: len(files(self.machine, "ann")) > before, 10, "delivery")
                texts = [read(self.machine, "ann", f) for f in files(self.machine, "ann")]
                self.assertTrue(any(("Subject: " + subject).encode() in t for t in texts))
        log = self.server.wait_log("<SMTP> " + CIPHER_LINE)
        self.assertGreaterEqual(log.count("<SMTP> TLS established: "), len(senders))

    def test_readers(self):
        with smtplib.SMTP("127.0.0.1", self.server.smtp_port, local_hostname=CLIENT_NAME, timeout=30) as c:
            c.sendmail("ann@d1.test", ["joe@d1.test"], b"Subject: for pop\r\n\r\nsecret text\r\n")
        wait_for(lambda: files(self.machine, "joe"), 10, "delivery")

        def with_stls():
            box = poplib.POP3("127.0.0.1", self.server.pop3_port, timeout=30)
            box.stls(context=NO_CHECK)
            return box

        def with_ssl():
            return poplib.POP3_SSL("127.0.0.1", self.values["Pop3sPort"], timeout=30, context=NO_CHECK)

        for name, connect in [("stls", with_stls), ("POP3_SSL", with_ssl)]:
            with self.subTest(name):
                box = connect()
                box.user("joe")
                box.pass_("secret")
                self.assertIn(b"secret text", b"\r\n".join(box.retr(1)[1]))
                box.quit()
        result = curl("pop3://127.0.0.1:%d/1" % self.server.pop3_port, "--user", "joe:secret")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"secret text", result.stdout)
        self.server.wait_log("<POP3> " + CIPHER_LINE)

    def test_openssl_s_client(self):
        for protocol, port, dialogue, expected in [
                ("smtp", self.server.smtp_port, b"EHLO x\r\nQUIT\r\n", b"250-VRFY"),
                ("pop3", self.server.pop3_port, b"CAPA\r\nQUIT\r\n", b"+OK session ended")]:
            with self.subTest(protocol):
                result = subprocess.run(["openssl", "s_client", "-quiet", "-connect", "127.0.0.1:%d" % port,
                                         "-starttls", protocol], input=dialogue, capture_output=True, timeout=30)
                self.assertIn(expected, result.stdout, result.stderr)
                # Once encrypted, TLS is no longer offered.
                self.assertNotIn(b"STARTTLS", result.stdout)
                self.assertNotIn(b"STLS", result.stdout)

    def test_starttls_dialogue(self):
        with Dialogue(self.server.smtp_port) as d:
            self.assertEqual(d.command("STARTTLS"), "503 Bad sequence of commands (given out of order)")
            self.assertIn("250-STARTTLS\r\n", d.command("EHLO before"))
            self.assertEqual(d.command("STARTTLS now"), "501 Syntax error in parameters or arguments")
            self.assertEqual(d.command("STARTTLS"), "220 Ready to start TLS")
            d.sock = NO_CHECK.wrap_socket(d.sock)
            # Back before HELO: the greeting name said in the clear is gone.
            self.assertEqual(d.command("MAIL FROM:<joe@d1.test>"),
                             "503 Bad sequence of commands (given out of order)")
            self.assertNotIn("STARTTLS", d.command("EHLO after"))
            self.assertEqual(d.command("STARTTLS"), "503 Bad sequence of commands (given out of order)")
            self.assertEqual(d.command("QUIT"), "221 Bye")

    def test_commands_sent_before_the_handshake_are_not_run(self):
        # A man in the middle adds commands after the client's STARTTLS;
        # whether they come in the same packet or in the next one, before
        # the handshake, none of them may run.
        cases = [("smtp same packet", self.server.smtp_port, "EHLO x\r\n", "STARTTLS\r\nHELP\r\n", None),
                 ("smtp next packet", self.server.smtp_port, "EHLO x\r\n", "STARTTLS\r\n", "HELP\r\n"),
                 ("pop3 same packet", self.server.pop3_port, "CAPA\r\n", "STLS\r\nUSER evil\r\n", None),
                 ("pop3 next packet", self.server.pop3_port, "CAPA\r\n", "STLS\r\n", "USER evil\r\n")]
        for name, port, opening, start_tls, injected in cases:
            with self.subTest(name):
                with Dialogue(port) as d:
                    d.send(opening)
                    self.assertIn("TLS", d.reply() if port == self.server.smtp_port else self.pop3_list(d))
                    d.send(start_tls)
                    self.assertIn(d.reply(), ("220 Ready to start TLS", "+OK Begin TLS negotiation"))
                    if injected is None:
                        d.sock = NO_CHECK.wrap_socket(d.sock)
                        # The first encrypted reply answers our own command.
                        self.assertEqual(d.command("NOOP"), "503 Bad sequence of commands (given out of order)"
                                         if port == self.server.smtp_port else
                                         "-ERR Command not valid in this state")
                    else:
                        d.send(injected)
                        with self.assertRaises((ssl.SSLError, OSError)):
                            NO_CHECK.wrap_socket(d.sock).recv(1)
        log = self.server.wait_log("TLS handshake failed")
        self.assertNotIn("HELP ", log)
        self.assertNotIn("USER evil", log)
        self.assertNotIn("214-", log)

    @staticmethod
    def pop3_list(d):
        lines = [d.reply()]
        while lines[-1] != ".":
            lines.append(d.reply())
        return "\r\n".join(lines)

    def test_garbage_instead_of_a_handshake(self):
        for port in (self.values["SmtpsPort"], self.values["Pop3sPort"]):
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(b"GET / HTTP/1.0\r\n\r\n")
                try:
                    answer = s.recv(4096)
                except ConnectionResetError:
                    answer = b""
                self.assertIn(answer[:1], (b"", b"\x15"), "an alert at most, then the close")
        self.server.wait_log("<SMTP> TLS handshake failed: ")
        self.server.wait_log("<POP3> TLS handshake failed: ")
        # The server goes on: an encrypted session works after them.
        with smtplib.SMTP_SSL("127.0.0.1", self.values["SmtpsPort"], local_hostname=CLIENT_NAME,
                              timeout=30, context=NO_CHECK) as c:
            self.assertEqual(c.ehlo()[0], 250)


    def test_lines_decrypted_before_a_login_delay_are_answered_after_it(self):
        # More than one receive's worth in one encrypted burst: what the TLS
        # layer holds when the failed login's delay starts is taken up when
        # it ends, without the client sending anything more.
        burst = b"PASS wrong\r\n" + b"NOOP\r\n" * 1000
        raw = socket.create_connection(("127.0.0.1", self.values["Pop3sPort"]), timeout=30)
        with NO_CHECK.wrap_socket(raw) as s:
            s.sendall(b"USER joe\r\n")
            s.sendall(burst)
            replies = b""
            while replies.count(b"\r\n") < 1003:
                chunk = s.recv(65536)
                if not chunk:
                    break
                replies += chunk
        lines = replies.split(b"\r\n")
        self.assertEqual(len([line for line in lines if line[:1] in (b"+", b"-")]), 1003, lines[:4])


class HandshakeTimeoutTest(qptest.MachineTestCase):
    def test_idle_handshake_ends_with_the_time_out(self):
        server, values = start_tls_server(self.machine, Timeout=2)
        with socket.create_connection(("127.0.0.1", values["Pop3sPort"]), timeout=20) as s:
            began = time.monotonic()
            self.assertEqual(s.recv(4096), b"", "no greeting before the handshake, then the close")
            self.assertLess(time.monotonic() - began, 10)
        server.wait_log("<POP3> Connection timed out")


class TlsAuthOnlyTest(qptest.MachineTestCase):
    def test_passwords_only_when_encrypted(self):
        server, _ = start_tls_server(self.machine, TlsAuthOnly=1)
        with Dialogue(server.smtp_port) as d:
            ehlo = d.command("EHLO x")
            self.assertNotIn("AUTH", ehlo)
            self.assertIn("250-STARTTLS", ehlo)
            for command in ("AUTH LOGIN", "AUTH PLAIN am9lAGpvZQBzZWNyZXQ="):
                self.assertEqual(d.command(command),
                                 "538 5.7.11 Encryption required for requested authentication mechanism")
        with smtplib.SMTP("127.0.0.1", server.smtp_port, local_hostname=CLIENT_NAME, timeout=30) as c:
            c.starttls(context=NO_CHECK)
            c.ehlo()
            self.assertIn("auth", c.esmtp_features)
            self.assertEqual(c.login("joe", "secret")[0], 235)

        box = poplib.POP3("127.0.0.1", server.pop3_port, timeout=30)
        self.assertEqual(box.capa(), {"TOP": [], "UIDL": [], "STLS": []})
        for command in ("USER joe", "PASS secret"):
            with self.assertRaises(poplib.error_proto) as refused:
                box._shortcmd(command)
            self.assertEqual(refused.exception.args[0], b"-ERR TLS required")
        box.stls(context=NO_CHECK)
        self.assertEqual(box.capa(), {"TOP": [], "USER": [], "UIDL": []})
        box.user("joe")
        self.assertEqual(box.pass_("secret"), b"+OK authentication successful")
        box.quit()


class CertificateFilesTest(qptest.MachineTestCase):
    def test_unloadable_key_is_logged_and_the_server_runs_plain(self):
        cert, _ = make_certificate(self.machine, "server")
        bad_key = self.machine.native("c:\\tls\\broken.key")
        with open(bad_key, "w") as f:
            f.write("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n")
        smtps = qptest.free_port()
        server = start(self.machine, TlsCertificate=cert, TlsPrivateKey="c:\\tls\\broken.key", SmtpsPort=smtps)
        log = server.wait_log("Cannot load the TLS certificate or key")
        line = next(l for l in log.splitlines() if "Cannot load the TLS" in l)
        self.assertIn(bad_key, line)
        self.assertIn("connections are not encrypted", line)
        self.assertIn("The TLS ports are not opened: no TLS certificate is loaded.", log)
        with Dialogue(server.smtp_port) as d:
            self.assertEqual(d.command("EHLO x"), "250-Supported extensions:\r\n250-AUTH PLAIN LOGIN\r\n"
                                                  "250-VRFY\r\n250 OK")
            self.assertEqual(d.command("STARTTLS"), "500 Command not implemented.")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", smtps), timeout=5).close()

    def test_reload_swaps_the_certificate_for_new_connections(self):
        server, values = start_tls_server(self.machine)
        self.assertEqual(peer_common_name(values["SmtpsPort"]), "mail.d1.test")
        # A session that started before the reload keeps its encryption.
        old = smtplib.SMTP_SSL("127.0.0.1", values["SmtpsPort"], local_hostname=CLIENT_NAME, timeout=30,
                               context=NO_CHECK)
        cert, key = make_certificate(self.machine, "renewed", common_name="renewed.d1.test")
        self.machine.set_settings(TlsCertificate=cert, TlsPrivateKey=key)
        path = os.path.join(self.machine.home, "run", "Mail Service Event")
        fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        os.write(fd, b"\x01")
        os.close(fd)
        wait_for(lambda: peer_common_name(values["SmtpsPort"]) == "renewed.d1.test", 10, "the new certificate")
        self.assertEqual(peer_common_name(server.smtp_port, "smtp"), "renewed.d1.test")
        self.assertEqual(old.ehlo()[0], 250)
        old.quit()


# The relay's peers (test_relay.py uses 127.0.62.x, the others 127.0.61-68.x).
RELAY_PEERS = {"starttls.test": "127.0.73.20", "plain.test": "127.0.73.21", "oldstyle.test": "127.0.73.22",
               "brokentls.test": "127.0.73.23"}


def setUpModule():
    # The peers' fixed addresses (port 25 and 53) are shared with the runs
    # of other build folders on this machine.
    qptest.hold_peer_addresses(RELAY_PEERS["plain.test"])


class Receiver:
    """An SMTP receiver on ip:25 that records each session's commands, with
    "(TLS)" after those that came encrypted. `cert`: it offers STARTTLS;
    `ehlo`: False answers EHLO 502, as a server of the HELO era; `broken`:
    it offers STARTTLS but sends text where its handshake belongs."""

    def __init__(self, ip, cert=None, ehlo=True, broken=False):
        self.broken = broken
        self.context = None
        if cert:
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(*cert)
        self.ehlo = ehlo
        self.sessions = []
        self.listener = socket.create_server((ip, 25), reuse_port=False)
        self.listener.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def stop(self):
        self.running = False
        self.thread.join(10)
        self.listener.close()

    def serve(self):
        while self.running:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            commands = []
            self.sessions.append(commands)
            self.connection = conn
            try:
                self.dialogue(conn, commands)
            except (OSError, ssl.SSLError) as e:
                commands.append("failed: %s" % e)
            finally:
                self.connection.close()

    def dialogue(self, conn, commands):
        conn.settimeout(10)
        stream = conn.makefile("rwb")
        tls = ""

        def reply(text):
            stream.write(text.encode() + b"\r\n")
            stream.flush()
        reply("220 receiver.test ESMTP")
        while True:
            line = stream.readline(4096).rstrip(b"\r\n").decode("latin-1")
            if not line:
                return
            commands.append(line + tls)
            verb = line[:4].upper()
            if verb == "EHLO" and self.ehlo:
                offer = (self.context or self.broken) and not tls
                reply("250-receiver.test\r\n250-PIPELINING\r\n" + ("250-STARTTLS\r\n" if offer else "")
                      + "250 8BITMIME")
            elif verb == "HELO" or (verb == "MAIL" or verb == "RCPT"):
                reply("250 OK")
            elif line.upper() == "STARTTLS" and self.broken:
                reply("220 Go ahead")
                reply("421 not a handshake")
                return
            elif line.upper() == "STARTTLS" and self.context and not tls:
                reply("220 Go ahead")
                conn = self.connection = self.context.wrap_socket(conn, server_side=True)
                stream = conn.makefile("rwb")
                tls = " (TLS)"
            elif verb == "DATA":
                reply("354 Go ahead")
                while stream.readline(1 << 20) not in (b".\r\n", b""):
                    pass
                reply("250 OK: accepted")
            elif verb == "QUIT":
                reply("221 Bye")
                return
            else:
                reply("502 Command not implemented")


class RelayTlsTest(qptest.MachineTestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("the receivers need root for port 25")
        super().setUp()
        cert, key = make_certificate(self.machine, "receiver", "receiver.test")
        cert_files = (self.machine.native(cert), self.machine.native(key))
        self.receivers = {"starttls.test": Receiver(RELAY_PEERS["starttls.test"], cert=cert_files),
                          "plain.test": Receiver(RELAY_PEERS["plain.test"]),
                          "oldstyle.test": Receiver(RELAY_PEERS["oldstyle.test"], cert=cert_files, ehlo=False),
                          "brokentls.test": Receiver(RELAY_PEERS["brokentls.test"], broken=True)}
        for receiver in self.receivers.values():
            self.addCleanup(receiver.stop)
        self.machine.set_settings(RelayMessages=1, AuthRemote=0, DNSServer="127.0.73.53", RelayTimeout=5,
                                  HostName="relay.d1.test")
        self.machine.set_list("Relay", "MxRecords", ["%s|%s" % item for item in RELAY_PEERS.items()])

    def relay_to_each(self, **settings):
        server = start(self.machine, **settings)
        with smtplib.SMTP("127.0.0.1", server.smtp_port, local_hostname=CLIENT_NAME, timeout=30) as c:
            for domain in RELAY_PEERS:
                c.sendmail("joe@d1.test", ["bob@" + domain], b"Subject: relayed\r\n\r\ntext\r\n")
        for domain, receiver in self.receivers.items():
            wait_for(lambda: receiver.sessions and receiver.sessions[-1][-1:] in (["QUIT"], ["QUIT (TLS)"]),
                     15, "the relay's QUIT at " + domain)
        return server, {domain: receiver.sessions for domain, receiver in self.receivers.items()}

    def test_opportunistic_starttls(self):
        server, sessions = self.relay_to_each(RelayTls=1)
        dialogue = ["MAIL FROM: <joe@d1.test>", "RCPT TO: <bob@%s>", "DATA", "QUIT"]
        expected = {
            "starttls.test": [["EHLO relay.d1.test", "STARTTLS", "EHLO relay.d1.test (TLS)"]
                              + [(line + " (TLS)") for line in dialogue]],
            "plain.test": [["EHLO relay.d1.test"] + dialogue],
            "oldstyle.test": [["EHLO relay.d1.test", "HELO relay.d1.test"] + dialogue],
            # A failed handshake: the message goes again, unencrypted.
            "brokentls.test": [["EHLO relay.d1.test", "STARTTLS"], ["HELO relay.d1.test"] + dialogue],
        }
        for domain, commands in expected.items():
            with self.subTest(domain):
                self.assertEqual(sessions[domain], [[c.replace("%s", domain) for c in s] for s in commands])
        log = server.wait_log("<RELAY> TLS established: TLSv1.3 ")
        self.assertIn("<RELAY> TLS negotiation failed: ", log)

    def test_without_relay_tls_the_helo_dialogue_stays(self):
        _, sessions = self.relay_to_each()
        for domain in RELAY_PEERS:
            with self.subTest(domain):
                self.assertEqual(sessions[domain], [["HELO relay.d1.test", "MAIL FROM: <joe@d1.test>",
                                                     "RCPT TO: <bob@%s>" % domain, "DATA", "QUIT"]])


if __name__ == "__main__":
    qptest.main()
