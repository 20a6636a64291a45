// Back link: when the Lab was opened from a page of the same origin, going back in the
// history returns the user to exactly where they were.
(function () {
  var link = document.querySelector('.zv-back a');
  if (!link) return;
  link.addEventListener('click', function (e) {
    try {
      if (history.length > 1 && document.referrer && new URL(document.referrer).origin === location.origin) {
        e.preventDefault();
        history.back();
      }
    } catch (err) {
      // the plain link still works
    }
  });
})();
