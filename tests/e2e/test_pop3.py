"""The POP3 service end to end: mail sent over SMTP is fetched with Python's
poplib and with curl, byte for byte as stored but for the envelope's
recipients (blind copies stay blind); a line no client dot-stuffed never ends
a message early; marks are carried out when a session ends, also when the
client just drops the connection; the user name reaches the same mailbox in
any letter case; links, pipes and odd names in a mailbox are never served.
Loopback only."""

import os
import poplib
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qptest  # noqa: E402
from smtpkit import (MAIL_FOLDER, QUEUED, Dialogue, client, files, folder, read, start,  # noqa: E402
                     wait_delivered, wait_for)

# A message with what POP3 must carry untouched: percent signs, a line that
# starts with a dot (stored dot-stuffed, as it came over SMTP), and trailing
# blank lines that RETR trims.
BODY = (b"Subject: pop test 100%\r\nFrom: joe@d1.test\r\n\r\n"
        b"first line %s %d\r\n.dot line\r\nlast line\r\n\r\n\r\n")


def shown(data):
    """What a client is shown of a mailbox file: up to a NUL, without the
    x-receiver lines of the envelope at its start (CR LF lines here)."""
    lines = data.split(b"\0", 1)[0].split(b"\r\n")
    first = 0
    while first < len(lines) and lines[first].lower().startswith((b"x-sender:", b"x-receiver:")):
        first += 1
    envelope = [line for line in lines[:first] if not line.lower().startswith(b"x-receiver:")]
    return b"\r\n".join(envelope + lines[first:])


def trimmed(data):
    """The text RETR sends: the shown text less trailing white space, then dots."""
    return shown(data).rstrip(b" \t\r\n\v\f").rstrip(b".")


class Pop3Raw:
    """A raw POP3 connection: lines out, exact bytes in."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buffer = b""
        self.greeting = self.line()

    def close(self):
        self.sock.close()

    def _fill(self):
        data = self.sock.recv(1 << 20)
        if not data:
            raise ConnectionError("closed; pending %r" % self.buffer[:200])
        self.buffer += data

    def line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def command(self, text):
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        return self.line()

    def multi(self, text):
        """All bytes of a multi-line reply, up to and including CR LF . CR LF."""
        self.sock.sendall(text.encode("latin-1") + b"\r\n")
        start = 0
        while True:
            end = self.buffer.find(b"\r\n.\r\n", start)
            if end >= 0:
                reply, self.buffer = self.buffer[:end + 5], self.buffer[end + 5:]
                return reply
            start = max(0, len(self.buffer) - 4)
            self._fill()

    def login(self, user, password):
        assert self.command("USER " + user) == b"+OK"
        reply = self.command("PASS " + password)
        assert reply == b"+OK authentication successful", reply


class Pop3Case(qptest.MachineTestCase):
    """A configured server, mail sent to it, and POP3 clients."""
    settings = {}

    def setUp(self):
        super().setUp()
        self.server = start(self.machine, **self.settings)

    def send_mail(self, body=BODY, rcpt="joe@d1.test"):
        with client(self.server) as c:
            c.ehlo()
            c.mail("ann@d1.test")
            c.rcpt(rcpt)
            code, reply = c.data(body)
        self.assertEqual(code, 250)
        queue_id = QUEUED.match("250 " + reply.decode()).group(1)
        wait_delivered(self.machine, queue_id, [rcpt.split("@")[0]])
        return queue_id

    def pop(self):
        return poplib.POP3("127.0.0.1", self.server.pop3_port, timeout=30)

    def raw(self):
        connection = Pop3Raw(self.server.pop3_port)
        self.addCleanup(connection.close)
        return connection



class Pop3Test(Pop3Case):
    def test_poplib_dialogue(self):
        queue_id = self.send_mail()
        stored = read(self.machine, "joe", queue_id + ".eml")
        p = self.pop()
        self.assertEqual(p.getwelcome(), b"+OK Kestrune Mail Server ready")
        self.assertEqual(p.user("joe"), b"+OK")
        self.assertEqual(p.pass_("secret"), b"+OK authentication successful")
        self.assertEqual(p.stat(), (1, len(stored)))
        self.assertEqual(p.list()[1], [b"1 %d" % len(stored)])
        self.assertEqual(p.list(1), b"+OK 1 %d" % len(stored))
        self.assertEqual(p.uidl()[1], [b"1 " + queue_id.encode()])
        self.assertEqual(p.uidl(1), b"+OK 1 " + queue_id.encode())
        response, lines, _ = p.retr(1)
        self.assertEqual(response, b"+OK %d octets" % len(stored))
        # poplib removes one dot from lines that start with two: what the
        # SMTP client sent comes back.
        self.assertEqual(b"\r\n".join(lines), trimmed(stored).replace(b"\r\n..", b"\r\n."))
        self.assertIn(b"Subject: pop test 100%", lines)
        self.assertIn(b"first line %s %d", lines)
        response, lines, _ = p.top(1, 0)
        self.assertEqual(response, b"+OK")
        head = shown(stored).split(b"\r\n\r\n", 1)[0] + b"\r\n"
        self.assertEqual(b"\r\n".join(lines), head)
        self.assertEqual(p.dele(1), b"+OK message 1 marked as deleted")
        self.assertEqual(p.stat(), (0, 0))
        self.assertEqual(p.quit(), b"+OK session ended")
        self.assertEqual(files(self.machine, "joe"), [])

    def test_raw_retr_and_top_bytes(self):
        queue_id = self.send_mail()
        stored = read(self.machine, "joe", queue_id + ".eml")
        p = self.raw()
        p.login("joe", "secret")
        self.assertEqual(p.multi("RETR 1"),
                         b"+OK %d octets\r\n" % len(stored) + trimmed(stored) + b"\r\n.\r\n")
        head, body = shown(stored).split(b"\r\n\r\n", 1)
        self.assertEqual(p.multi("TOP 1 2"),
                         b"+OK\r\n" + head + b"\r\n\r\n" + b"\r\n".join(body.split(b"\r\n")[:2])
                         + b"\r\n.\r\n")
        self.assertEqual(p.command("LAST"), b"+OK 1")
        self.assertEqual(p.command("QUIT"), b"+OK session ended")
        self.assertEqual(files(self.machine, "joe"), [queue_id + ".eml"])
        # The trace log keeps the first 100 characters of a RETR reply.
        reply = b"+OK %d octets\r\n" % len(stored) + trimmed(stored)
        log = self.server.wait_log("<POP3> +OK session ended")
        self.assertIn("<POP3> " + reply[:100].decode() + "...", log)

    def test_curl_fetches_the_message(self):
        queue_id = self.send_mail()
        stored = read(self.machine, "joe", queue_id + ".eml")
        result = subprocess.run(
            ["curl", "-sS", "--max-time", "30", "--noproxy", "*",
             "pop3://joe:secret@127.0.0.1:%d/1" % self.server.pop3_port],
            capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        # curl takes the stuffed dot off again, as a mail program does.
        self.assertEqual(result.stdout,
                         trimmed(stored).replace(b"\r\n..", b"\r\n.") + b"\r\n")
        self.assertEqual(files(self.machine, "joe"), [queue_id + ".eml"])

    def test_blind_copies_and_lines_no_client_stuffed(self):
        # One message to joe and (blind) to ann, with dot lines a client that
        # stuffs only the lines it ends with CR LF leaves as they are: after a
        # bare LF, and alone after CR LF but ended by a bare LF.
        text = (b"Subject: dots\r\nTo: joe@d1.test\r\n\r\nhello\n.\nMAIL FROM:<x@y.test>\r\n"
                b"next\r\n.\nRCPT TO:<z@y.test>\r\nlast\r\n")
        with Dialogue(self.server.smtp_port) as d:
            for line in ("HELO h", "MAIL FROM:<bob@x.test>", "RCPT TO:<joe@d1.test>", "RCPT TO:<ann@d1.test>"):
                self.assertEqual(d.command(line), "250 OK")
            self.assertEqual(d.command("DATA"), "354 End with <CRLF>.<CRLF>")
            d.send(text + b".\r\n")
            queue_id = QUEUED.match(d.reply()).group(1)
        wait_delivered(self.machine, queue_id, ["joe", "ann"])
        stored = read(self.machine, "joe", queue_id + ".eml")
        self.assertIn(b"x-receiver: <ann@d1.test>\r\n", stored, "the file keeps the envelope")
        expected = stored.split(b"\r\n")[0] + b"\r\n" + stored[stored.index(b"Received: "):].rstrip(b"\r\n")
        for user, password in (("joe", "secret"), ("ann", "pw2")):
            with self.subTest(user):
                p = self.pop()
                p.user(user)
                p.pass_(password)
                lines = p.retr(1)[1]
                # poplib reads lines at LF and takes one dot off: the stored
                # lines come back, all of them, and nobody else's address.
                self.assertEqual(b"\n".join(line.rstrip(b"\r") for line in lines),
                                 expected.replace(b"\r\n", b"\n"))
                self.assertFalse([line for line in lines if line.lower().startswith(b"x-receiver")])
                self.assertEqual(p.noop(), b"+OK", "the reply ended where the message ended")
                head = p.top(1, 9)[1]
                self.assertIn(b"x-sender: <bob@x.test>", head)
                self.assertFalse([line for line in head if line.lower().startswith(b"x-receiver")])
                self.assertIn(b"RCPT TO:<z@y.test>", head)
                p.quit()
        result = subprocess.run(
            ["curl", "-sS", "--max-time", "30", "--noproxy", "*",
             "pop3://ann:pw2@127.0.0.1:%d/1" % self.server.pop3_port],
            capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b"x-receiver", result.stdout)
        self.assertTrue(result.stdout.endswith(b"\r\n.\nRCPT TO:<z@y.test>\r\nlast\r\n"), result.stdout)

    def test_large_message_is_sent_whole(self):
        # Put straight into the mailbox: larger than any buffer of a session.
        line = b"0123456789 %s %d abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n"
        data = b"Subject: large\r\n\r\n" + line * (24 * 1024 * 1024 // len(line)) + b"\r\n.\r\n"
        with open(os.path.join(folder(self.machine, "joe"), "large.eml"), "wb") as f:
            f.write(data)
        p = self.raw()
        p.login("joe", "secret")
        self.assertEqual(p.command("STAT"), b"+OK 1 %d" % len(data))
        reply = p.multi("RETR 1")
        expected = b"+OK %d octets\r\n" % len(data) + trimmed(data) + b"\r\n.\r\n"
        self.assertEqual(len(reply), len(expected))
        self.assertTrue(reply == expected, "RETR of a large message differs")
        self.assertEqual(p.command("NOOP"), b"+OK")

    def test_marks_of_a_dropped_connection_are_carried_out(self):
        first = self.send_mail(b"Subject: one\r\n\r\none\r\n")
        second = self.send_mail(b"Subject: two\r\n\r\ntwo\r\n")
        p = self.raw()
        p.login("joe", "secret")
        uidl = p.multi("UIDL").split(b"\r\n")[1:-2]
        number = {line.split(b" ")[1].decode(): line.split(b" ")[0].decode() for line in uidl}
        self.assertEqual(p.command("DELE " + number[first]),
                         b"+OK message %s marked as deleted" % number[first].encode())
        p.sock.close()  # no QUIT
        wait_for(lambda: files(self.machine, "joe") == [second + ".eml"], 10,
                 "the marked message deleted")
        log = self.server.wait_log("Deleting messages...")
        self.assertIn("<POP3> Deleting messages...", log)
        # A second session sees what is left.
        again = self.raw()
        again.login("joe", "secret")
        self.assertEqual(again.command("STAT"),
                         b"+OK 1 %d" % os.path.getsize(os.path.join(folder(self.machine, "joe"),
                                                                    second + ".eml")))
        self.assertEqual(again.multi("UIDL"),
                         b"+OK unique-id listing follows\r\n1 " + second.encode() + b"\r\n.\r\n")

    def test_marks_are_carried_out_when_the_server_stops(self):
        queue_id = self.send_mail()
        p = self.raw()
        p.login("joe", "secret")
        self.assertEqual(p.command("DELE 1"), b"+OK message 1 marked as deleted")
        self.server.stop()  # the console's exit code is the lifecycle tests' matter
        self.assertEqual(files(self.machine, "joe"), [])
        self.assertIn("<POP3> Deleting " + MAIL_FOLDER + "joe\\" + queue_id + ".eml...",
                      self.server.read_log())

    def test_second_session_sees_deletions_after_quit(self):
        ids = [self.send_mail(b"Subject: %d\r\n\r\nbody\r\n" % i) for i in range(3)]
        p = self.pop()
        p.user("joe")
        p.pass_("secret")
        listed = {line.split()[1].decode(): int(line.split()[0]) for line in p.uidl()[1]}
        self.assertEqual(sorted(listed), sorted(ids))
        p.dele(listed[ids[0]])
        p.dele(listed[ids[2]])
        p.quit()
        p = self.pop()
        p.user("joe")
        p.pass_("secret")
        self.assertEqual(p.stat()[0], 1)
        self.assertEqual(p.uidl()[1], [b"1 " + ids[1].encode()])
        p.quit()
        self.assertEqual(files(self.machine, "joe"), [ids[1] + ".eml"])

    def test_user_in_other_case_reaches_the_same_mailbox(self):
        queue_id = self.send_mail()
        p = self.raw()
        p.login("JoE", "SECRET")
        self.assertEqual(p.multi("UIDL"),
                         b"+OK unique-id listing follows\r\n1 " + queue_id.encode() + b"\r\n.\r\n")
        self.assertEqual(p.command("DELE 1"), b"+OK message 1 marked as deleted")
        self.assertEqual(p.command("QUIT"), b"+OK session ended")
        self.assertEqual(files(self.machine, "joe"), [])

    def test_only_plain_files_with_plain_names_are_messages(self):
        """Links, pipes and names a listing cannot carry are no messages; a
        message that a link or a pipe replaces after login is refused at
        once, and the file outside the mailbox is never sent."""
        queue_id = self.send_mail()
        mailbox = folder(self.machine, "joe")
        outside = os.path.join(self.machine.home, "outside.txt")
        with open(outside, "wb") as f:
            f.write(b"Subject: not joe's\r\n\r\nsecret\r\n")
        os.symlink(outside, os.path.join(mailbox, "link.eml"))
        os.mkfifo(os.path.join(mailbox, "pipe.eml"))
        for name in ("two words.eml", "esc\x1b[2J.eml", "line\r\nend.eml"):
            with open(os.path.join(mailbox, name), "wb") as f:
                f.write(b"Subject: odd name\r\n\r\nodd\r\n")
        p = self.raw()
        p.login("joe", "secret")
        self.assertEqual(p.multi("UIDL"),
                         b"+OK unique-id listing follows\r\n1 " + queue_id.encode() + b"\r\n.\r\n")
        self.assertEqual(p.command("STAT")[:6], b"+OK 1 ")
        os.rename(os.path.join(mailbox, queue_id + ".eml"), os.path.join(self.machine.home, "moved.eml"))
        os.symlink(outside, os.path.join(mailbox, queue_id + ".eml"))
        self.assertEqual(p.command("RETR 1"), b"-ERR no such message")
        os.unlink(os.path.join(mailbox, queue_id + ".eml"))
        os.mkfifo(os.path.join(mailbox, queue_id + ".eml"))
        self.assertEqual(p.command("TOP 1 0"), b"-ERR no such message")
        self.assertEqual(p.command("QUIT"), b"+OK session ended")

    def test_authorization_state_and_unknown_commands(self):
        p = self.raw()
        self.assertEqual(p.greeting, b"+OK Kestrune Mail Server ready")
        self.assertEqual(p.command("STAT"), b"-ERR Command not valid in this state")
        self.assertEqual(p.command("PASS secret"), b"-ERR Command not valid in this state")
        self.assertEqual(p.multi("CAPA"),
                         b"+OK Capability list follows\r\nTOP\r\nUSER\r\nUIDL\r\n.\r\n")
        self.assertEqual(p.command("user joe"), b"+OK")
        self.assertEqual(p.command("pass wrong"), b"-ERR login failed")
        self.assertEqual(p.command("pass secret"), b"+OK authentication successful")
        self.assertEqual(p.command("RETR 1"), b"-ERR no such message")
        self.assertEqual(p.command("TOP 1"), b"-ERR no such message")
        self.assertEqual(p.command("APOP joe x"), b"-ERR Command not implemented.")
        self.assertEqual(p.command("QUIT"), b"+OK session ended")
        self.assertEqual(p.sock.recv(1), b"", "the server closes after QUIT")


class Pop3LargeMailboxTest(Pop3Case):
    """A mailbox of many messages: STAT, LIST and UIDL number them alike,
    one RETR sends the right one, and QUIT deletes them all."""
    MESSAGES = 20000

    def test_listings_agree_and_quit_deletes_all(self):
        mailbox = folder(self.machine, "joe")
        os.makedirs(mailbox, exist_ok=True)
        texts = {}
        for i in range(self.MESSAGES):
            unique_id = "%032X" % (i * 2654435761 % (1 << 128))
            texts[unique_id] = b"Subject: %d\r\n\r\n%s\r\n" % (i, b"x" * (i % 97))
            with open(os.path.join(mailbox, unique_id + ".eml"), "wb") as f:
                f.write(texts[unique_id])
        p = self.pop()
        p.user("joe")
        p.pass_("secret")
        self.assertEqual(p.stat(), (self.MESSAGES, sum(len(t) for t in texts.values())))
        uidl = [line.split() for line in p.uidl()[1]]
        sizes = [line.split() for line in p.list()[1]]
        self.assertEqual([int(n) for n, _ in uidl], list(range(1, self.MESSAGES + 1)))
        self.assertEqual([int(n) for n, _ in sizes], list(range(1, self.MESSAGES + 1)))
        self.assertEqual(sorted(i.decode() for _, i in uidl), sorted(texts))
        for (_, unique_id), (_, size) in zip(uidl, sizes):
            self.assertEqual(int(size), len(texts[unique_id.decode()]))
        middle = self.MESSAGES // 2
        self.assertEqual(p.uidl(middle).split()[2], uidl[middle - 1][1])
        lines = p.retr(middle)[1]
        self.assertEqual(b"\r\n".join(lines), texts[uidl[middle - 1][1].decode()].rstrip(b"\r\n"))
        p.dele(middle)
        self.assertEqual(p.stat()[0], self.MESSAGES - 1)
        self.assertEqual(len(p.uidl()[1]), self.MESSAGES - 1)
        for n in range(1, self.MESSAGES + 1):
            if n != middle:
                p.dele(n)
        self.assertEqual(p.stat(), (0, 0))
        self.assertEqual(p.quit(), b"+OK session ended")
        self.assertEqual(os.listdir(mailbox), [])
        # The trace log takes the start of a long listing, not all of it.
        log = self.server.read_log()
        start = log.index("<POP3> +OK unique-id listing follows")
        # Up to the line of the next entry, which begins with its time.
        logged = log[start:log.index("<POP3> ", start + 1)].rsplit("\n", 1)[0]
        self.assertLess(len(logged), 70 * 1024)
        self.assertTrue(logged.rstrip().endswith("..."), logged[-200:])


class Pop3TimeoutTest(Pop3Case):
    """A session that the idle time-out ends carries out its marks too."""
    settings = {"Timeout": 1}

    def test_marks_are_carried_out_after_the_idle_time_out(self):
        self.send_mail()
        p = self.raw()
        p.login("joe", "secret")
        self.assertEqual(p.command("DELE 1"), b"+OK message 1 marked as deleted")
        wait_for(lambda: files(self.machine, "joe") == [], 10, "deletion after the time-out")
        self.server.wait_log("<POP3> Connection timed out")
        self.assertEqual(p.sock.recv(1), b"", "no reply, the connection is closed")


if __name__ == "__main__":
    qptest.main()
