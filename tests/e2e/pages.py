"""The page application in the real window, read and driven as a user does: one class shared by
every page's end-to-end tests."""

import contextlib
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from conftest import ROOT_URL
from support import wait_until


class Page:
    """The page application in the window, read and driven as the user does."""

    def __init__(self, app):
        self.app = app
        self.driver = app.driver

    def open(self, path=""):
        self.app.open(ROOT_URL + path)
        self.idle()

    def idle(self):
        """Waits until the application has drawn its frame and no operation is in flight (the
        loading overlay is down)."""
        wait_until(lambda: self.driver.execute_script(
            "return !!document.querySelector('[data-testid=estado-conexion]')"
            " && !document.querySelector('[data-testid=capa-de-carga]')"), "the overlay to go")

    def path(self):
        return self.driver.execute_script("return location.pathname")

    def wait_for_path(self, path):
        wait_until(lambda: self.path() == path, f"the page {path}")
        self.idle()

    def button(self, label):
        return self.driver.find_element(By.XPATH, f"//button[normalize-space()='{label}']")

    def centred(self, element):
        """Brings an element to the middle of the window at once. The pages are taller than the
        window and scroll smoothly, so WebDriver's own scrolling may leave a control still on its
        way (or under the fixed status bar) when it clicks."""
        self.driver.execute_script(
            "arguments[0].scrollIntoView({block: 'center', behavior: 'instant'})", element)
        return element

    def click(self, label):
        self.centred(self.button(label)).click()

    def nav(self, label):
        self.driver.find_element(By.XPATH, f"//header//a[normalize-space()='{label}']").click()

    def field(self, label):
        return self.driver.find_element(
            By.XPATH, f"//label[span[normalize-space()='{label}']]//input")

    def type_into(self, label, value):
        element = self.field(label)
        element.send_keys(Keys.CONTROL, "a")
        element.send_keys(Keys.DELETE)
        element.send_keys(str(value))

    def form(self):
        return {label: self.field(label).get_attribute("value") for label in
                ["Nombre de la conexión", "Host", "puerto", "Base de datos", "Usuario",
                 "Contraseña"]}

    def entries(self):
        """The saved connections' list as shown: (name, selected) in display order."""
        return [tuple(row) for row in self.driver.execute_script("""
            return [...document.querySelectorAll('[aria-label="Conexiones guardadas"] label')]
                .map((l) => [l.textContent.trim(), l.querySelector('input').checked]);
        """)]

    def select_entry(self, name):
        self.driver.find_element(
            By.XPATH, f"//*[@aria-label='Conexiones guardadas']//label[normalize-space()='{name}']"
        ).click()

    def status(self):
        return " ".join(self.driver.find_element(
            By.CSS_SELECTOR, "[data-testid=estado-conexion]").get_attribute("textContent").split())

    def alert(self):
        """The dialog shown, as (title, body), once it is up."""
        return tuple(wait_until(lambda: self.driver.execute_script("""
            const dialog = document.querySelector('[data-scope=dialog][data-part=content]');
            if (!dialog) return null;
            return [dialog.querySelector('[data-part=title]').textContent.trim(),
                    dialog.querySelector('[data-part=description]').textContent.trim()];
        """), "an alert"))

    def alert_reading(self):
        """The alert's body as drawn: its height, and whether the end of its text stands inside
        the part of it on show."""
        return self.driver.execute_script("""
            const body = document.querySelector('[data-scope=dialog][data-part=description]');
            const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
            let last = null;
            while (walker.nextNode()) if (walker.currentNode.length > 0) last = walker.currentNode;
            const range = document.createRange();
            range.setStart(last, last.length - 1);
            range.setEnd(last, last.length);
            const end = range.getBoundingClientRect();
            const shown = body.getBoundingClientRect();
            return {height: shown.height,
                    end_shown: end.top >= shown.top - 0.5 && end.bottom <= shown.bottom + 0.5};
        """)

    def wheel_over_alert(self, pixels):
        """Turns the mouse wheel over the alert's body, as the user reads on."""
        body = self.driver.find_element(
            By.CSS_SELECTOR, "[data-scope=dialog][data-part=description]")
        ActionChains(self.driver).scroll_from_origin(
            ScrollOrigin.from_element(body), 0, pixels).perform()

    def close_alert(self):
        self.driver.find_element(
            By.XPATH, "//*[@data-scope='dialog'][@data-part='content']"
                      "//button[normalize-space()='Vale']").click()
        wait_until(lambda: not self.driver.execute_script(
            "return !!document.querySelector('[data-scope=dialog][data-part=content]')"),
            "the alert to close")

    def watch_focus(self):
        """Records from now on every element that takes the focus, as (where, label): where is
        "overlay", "dialog", "app bar", "status bar" or "page"."""
        self.driver.execute_script("""
            window.__focusTaken = [];
            window.__focusPlace ??= (el) => {
                if (!el || el === document.body) return null;
                const where = el.closest('[data-testid=capa-de-carga]') ? 'overlay'
                    : el.closest('[data-scope=dialog]') ? 'dialog'
                    : el.closest('header') ? 'app bar'
                    : el.closest('footer') ? 'status bar' : 'page';
                const label = (el.getAttribute('aria-label') || el.textContent || el.tagName)
                    .replace(/\\s+/g, ' ').trim();
                return [where, label];
            };
            if (!window.__focusWatched) {
                window.__focusWatched = true;
                document.addEventListener('focusin', (e) => window.__focusTaken.push(
                    window.__focusPlace(e.target)), true);
            }
        """)

    def focus_taken(self):
        return [tuple(place) for place in self.driver.execute_script("return window.__focusTaken")]

    def focused(self):
        """Where the focus is now, as watch_focus names it, or None when nothing holds it."""
        place = self.driver.execute_script(
            "return window.__focusPlace(document.activeElement)")
        return None if place is None else tuple(place)

    def press(self, *keys, shift=False, times=1):
        """Presses keys on whatever holds the focus, as the user does; with shift held down."""
        actions = ActionChains(self.driver)
        for _ in range(times):
            if shift:
                actions.key_down(Keys.SHIFT)
            actions.send_keys(*keys)
            if shift:
                actions.key_up(Keys.SHIFT)
        actions.perform()

    def overlay_shown(self):
        return self.driver.execute_script(
            "return !!document.querySelector('[data-testid=capa-de-carga]')")

    def screenshot(self, name):
        self.driver.set_window_size(1200, 900)
        # The kit's fades must have ended, or the picture catches them half-way.
        time.sleep(0.5)
        self.app.screenshot(name)

    def save_and_connect(self, server, database, name="Servidor de pruebas", password=None,
                         superuser=False):
        """Fills the form with the test server's settings (the plain role's, or the superuser's)
        and clicks "Guardar y Conectar"; answers the alert that follows."""
        user, secret = (("PGQ_PG_SUPERUSER", "PGQ_PG_SUPERPASS") if superuser
                        else ("PGQ_PG_USER", "PGQ_PG_PASS"))
        self.type_into("Nombre de la conexión", name)
        self.type_into("Host", server["PGQ_PG_HOST"])
        self.type_into("puerto", server["PGQ_PG_PORT"])
        self.type_into("Base de datos", database)
        self.type_into("Usuario", server[user])
        self.type_into("Contraseña", server[secret] if password is None else password)
        self.click("Guardar y Conectar")
        return self.alert()

    def connect(self, server, database, superuser=True, name="Servidor de pruebas"):
        """Connects through the connection page as a user does (the saved entry of that name,
        else a new one, "Guardar y Conectar", "Vale"); the feature pages' tests start here. The
        entry is reused because the page refuses a second entry of the same name."""
        self.open("connection")
        if name in [entry for entry, _ in self.entries()]:
            self.select_entry(name)
        else:
            self.click("Añadir Conexión")
        title, body = self.save_and_connect(server, database, name=name, superuser=superuser)
        assert title == "Éxito", body
        self.close_alert()
        self.idle()

    def go(self, route):
        """Enters a route through the app bar as a user does (the preparation pages through the
        "Preprocesamiento" menu), keeping the connection: a reload would start the page
        application afresh and disconnect."""
        if route.startswith("preprocessing/"):
            self.click("Preprocesamiento")
        # The menu is placed after it opens, and a dialog closing just before may still cover
        # the page: a click aimed too early lands beside the link. So the link must have stood
        # still for one poll and be what a click at its centre reaches.
        last = [None]

        def settled_link():
            found = self.driver.execute_script("""
                const link = document.querySelector('header a[href$="' + arguments[0] + '"]');
                if (!link) return null;
                const r = link.getBoundingClientRect();
                const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
                return [link, [r.x, r.y, r.width, r.height].join(), !!hit && link.contains(hit)];
            """, route)
            if not found:
                return None
            link, place, reachable = found
            still = place == last[0]
            last[0] = place
            return link if still and reachable else None

        wait_until(settled_link, f"the link to {route}").click()
        self.wait_for_path("/" + route)

    def table_rows(self, header):
        """The body rows, as lists of cell texts, of the page's table with that header cell."""
        return self.driver.execute_script("""
            const th = [...document.querySelectorAll('th')]
                .find((cell) => cell.textContent.trim() === arguments[0]);
            if (!th) return null;
            return [...th.closest('table').querySelectorAll('tbody tr')]
                .map((row) => [...row.cells].map((cell) => cell.textContent.trim()));
        """, header)

    def picker(self, caption, tag="default"):
        """The drop-down list of a SelectInfoDb picker ("Esquema", "Tabla", "Columna") of the
        given tag; each list is named after its search popup."""
        return Select(self._list(caption, tag))

    def _list(self, caption, tag):
        kind = {"Esquema": "schema", "Tabla": "table", "Columna": "column"}[caption]
        return self.driver.find_element(By.NAME, f"{tag}-select-{kind}")

    def toggle(self, label):
        """Flips the slide toggle of that label, by a click on the toggle as the user does."""
        self.centred(self.driver.find_element(
            By.XPATH, "//label[@data-scope='switch']"
                      f"[.//*[@data-part='label'][normalize-space()='{label}']]"
                      "//*[@data-part='control']")).click()

    def pick(self, caption, value, tag="default"):
        """Chooses a name in a picker as the user does, then waits for the loads it starts."""
        element = self._list(caption, tag)
        # A user's click or Tab focuses the list before choosing, and WebKit takes the choice
        # shown at that moment as the one a change is told against; an option clicked through
        # WebDriver skips the focus, so a list the page has reset since its last choice would
        # not report a choice of the same position.
        self.driver.execute_script("arguments[0].focus()", self.centred(element))
        Select(element).select_by_value(value)
        self.idle()


@contextlib.contextmanager
def connected_page(app, server, database, route):
    """The page of a route, entered through the app bar with a connection to the database, as a
    feature page's test starts. The window serves the whole suite: on the way out the page
    application starts afresh, which also leaves the back end with no connection."""
    driven = Page(app)
    driven.connect(server, database)
    driven.go(route)
    try:
        yield driven
    finally:
        driven.open()
