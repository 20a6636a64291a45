// After the page's process was lost during a folder export: the offer to go on with it.

const OFFER_ID = 'zl-resume';

// done: the items of the batch that were finished (written, or failed and named) of total.
export function offerText({ done, total, folder }) {
  const files = total === 1 ? 'Datei' : 'Dateien';
  return `Der Export in den Ordner „${folder}“ wurde unterbrochen: ${done} von ${total} ${files} ${done === 1 ? 'ist' : 'sind'} fertig.`;
}

export function hideResumeOffer() {
  const box = document.getElementById(OFFER_ID);
  if (box) box.remove();
}

// on.go runs within the user's click on "Export fortsetzen", on.drop on "Verwerfen".
export function showResumeOffer(info, on) {
  hideResumeOffer();
  const box = document.createElement('div');
  box.id = OFFER_ID;
  box.setAttribute('role', 'alertdialog');
  const text = document.createElement('p');
  text.textContent = offerText(info);
  const go = document.createElement('button');
  go.type = 'button';
  go.className = 'btn primary';
  go.dataset.resume = 'go';
  go.textContent = 'Export fortsetzen';
  const drop = document.createElement('button');
  drop.type = 'button';
  drop.className = 'btn';
  drop.dataset.resume = 'drop';
  drop.textContent = 'Verwerfen';
  go.addEventListener('click', () => {
    hideResumeOffer();
    on.go();
  });
  drop.addEventListener('click', () => {
    hideResumeOffer();
    on.drop();
  });
  const row = document.createElement('div');
  row.append(drop, go);
  box.append(text, row);
  document.body.appendChild(box);
}
